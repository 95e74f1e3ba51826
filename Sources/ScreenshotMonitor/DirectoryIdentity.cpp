// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScreenshotMonitor/DirectoryIdentity.h"

#include "PelagoCore/Error.h"

#include <cerrno>
#include <sys/stat.h>

namespace pelago {

// Reads the identity afresh on each call and caches nothing, so comparing two results shows
// whether the folder behind an unchanged path was replaced.
DirectoryIdentity DirectoryIdentity::at(const std::filesystem::path& folder) {
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) throw Error::posix(errno, folder.string());
  if ((status.st_mode & S_IFMT) != S_IFDIR) throw Error::posix(ENOTDIR, folder.string());
  return {status.st_dev, status.st_ino};
}

}  // namespace pelago
