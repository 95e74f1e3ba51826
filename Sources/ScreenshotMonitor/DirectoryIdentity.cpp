#include "ScreenshotMonitor/DirectoryIdentity.h"

#include <cerrno>
#include <sys/stat.h>

namespace pelago {

DirectoryLookup DirectoryIdentity::at(const std::filesystem::path& folder) {
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) return {std::nullopt, errno};
  if ((status.st_mode & S_IFMT) != S_IFDIR) return {std::nullopt, 0};
  return {DirectoryIdentity{status.st_dev, status.st_ino}, 0};
}

}  // namespace pelago
