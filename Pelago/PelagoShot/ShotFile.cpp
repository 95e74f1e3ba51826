// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShotFile.h"

#include "PelagoCore/Error.h"
#include "PelagoCore/Recognition.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace pelago::shot {

namespace {

// rename() that refuses to replace `to`; 0 or the errno. File systems without RENAME_NOREPLACE get
// the same guarantee from link(), which never replaces either.
int moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL is how a file system turns the flag down. Other errors go back as they are; publishShot
  // relies on seeing EEXIST.
  if (errno != EINVAL) return errno;
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  // The file is already in place under its new name, so a failure to remove the old one does not
  // count.
  unlink(from.c_str());
  return 0;
}

}  // namespace

std::filesystem::path hiddenShotPath(const std::filesystem::path& folder) {
  return folder / (".pelago-shot-" + std::to_string(getpid()) + ".png");
}

std::string shotName(std::time_t when, int number) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d at %H.%M.%S", &local);
  std::string name = std::string("Screenshot ") + stamp;
  if (number >= 2) name += " (" + std::to_string(number) + ")";
  return name + ".png";
}

Result<std::filesystem::path> publishShot(const std::filesystem::path& file, const std::filesystem::path& folder,
                                          std::time_t when) {
  // Marked before the move, because the attribute belongs to the file and goes with it to the new
  // name.
  if (setxattr(file.c_str(), screenshotAttribute, "1", 1, 0) != 0) {
    const int error = errno;
    return Error::posix(error, file.string());
  }
  // Two shots in the same second: the first takes the plain name, the second meets EEXIST at
  // number 1 and gets " (2)".
  for (int number = 1;; ++number) {
    const std::filesystem::path target = folder / shotName(when, number);
    const int error = moveWithoutReplacing(file, target);
    if (error == 0) return target;
    if (error != EEXIST) return Error::posix(error, target.string());
  }
}

Result<CreatedFolders> CreatedFolders::create(const std::filesystem::path& folder) {
  CreatedFolders made;
  std::vector<std::filesystem::path> missing;
  // Collects the missing levels from the inside out. For /a/b/c with only /a present it gathers
  // /a/b/c, then /a/b, and the reversed loop below makes /a/b first.
  for (std::filesystem::path level = folder; !level.empty(); level = level.parent_path()) {
    struct stat values {};
    if (stat(level.c_str(), &values) == 0) break;
    missing.push_back(level);
    // The root is its own parent, so the walk would not end there by itself.
    if (level == level.parent_path()) break;
  }
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    if (mkdir(level->c_str(), 0777) == 0) {
      // Only folders made here are recorded. One that appeared in the meantime (EEXIST) is someone
      // else's, and undo() must leave it.
      made.created_.push_back(*level);
    } else if (errno != EEXIST) {
      const int error = errno;
      made.undo();
      return Error::posix(error, level->string());
    }
  }
  return made;
}

void CreatedFolders::undo() {
  for (auto level = created_.rbegin(); level != created_.rend(); ++level) {
    // A folder that stays keeps its parents from being empty, so going further up is pointless.
    if (rmdir(level->c_str()) != 0) break;
  }
  created_.clear();
}

}  // namespace pelago::shot
