// SPDX-License-Identifier: GPL-3.0-or-later
#include "SingleInstanceLock/SingleInstanceLock.h"

#include "PelagoCore/Error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelago {

namespace {

// The folder is refused with EPERM and a description that says what is wrong with it.
Error notPrivate(const std::filesystem::path& folder, const std::string& reason) {
  return Error(Error::Domain::posix, EPERM, folder.string() + " " + reason, folder.string());
}

// A folder nobody but this user can enter or change: not a link, a directory, owned by the real
// user, no permission bits for group or others. Anything else would let another user block the lock
// (by holding the file first) or take it over (by replacing the folder).
void checkPrivate(const std::filesystem::path& folder) {
  struct stat values {};
  if (lstat(folder.c_str(), &values) != 0) throw Error::posix(errno, folder.string());
  if (S_ISLNK(values.st_mode)) throw notPrivate(folder, "is a symbolic link");
  if (!S_ISDIR(values.st_mode)) throw notPrivate(folder, "is not a folder");
  if (values.st_uid != getuid()) throw notPrivate(folder, "belongs to another user");
  if ((values.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(values.st_mode & 07777));
    throw notPrivate(folder, std::string("is open to other users (mode ") + mode + ")");
  }
}

std::filesystem::path lockFolder() {
  const std::string uid = std::to_string(getuid());
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') return runtime;
  const std::filesystem::path userRuntime = "/run/user/" + uid;
  struct stat values {};
  if (lstat(userRuntime.c_str(), &values) == 0) return userRuntime;
  // No runtime folder (no login manager): one of the user's own in /tmp, whose sticky bit keeps
  // others from renaming or removing it once it is ours.
  const std::filesystem::path own = "/tmp/pelago-" + uid;
  if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) throw Error::posix(errno, own.string());
  return own;
}

}  // namespace

std::filesystem::path SingleInstanceLock::defaultPath() {
  const std::filesystem::path folder = lockFolder();
  checkPrivate(folder);
  return folder / ("Pelago." + std::to_string(getuid()) + ".lock");
}

std::shared_ptr<SingleInstanceLock> SingleInstanceLock::acquire(std::optional<std::filesystem::path> at) {
  const std::filesystem::path path = at ? *at : defaultPath();
  // O_NOFOLLOW: a link planted at the path would lock (and create) a file elsewhere.
  // O_CLOEXEC: a program we start (the file manager) must not inherit the lock and keep later
  // starts refused after we have gone.
  const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    const int openError = errno;  // before anything else can change it
    throw Error::posix(openError, path.string());
  }
  if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
    return std::shared_ptr<SingleInstanceLock>(new SingleInstanceLock(descriptor));
  }
  const int lockError = errno;
  close(descriptor);
  if (lockError == EWOULDBLOCK) return nullptr;
  throw Error::posix(lockError, path.string());
}

SingleInstanceLock::~SingleInstanceLock() { release(); }

void SingleInstanceLock::release() {
  if (descriptor_ < 0) return;
  flock(descriptor_, LOCK_UN);
  close(descriptor_);
  descriptor_ = -1;
}

}  // namespace pelago
