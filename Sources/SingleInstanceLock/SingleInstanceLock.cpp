#include "SingleInstanceLock/SingleInstanceLock.h"

#include "PelagoCore/Error.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelago {

namespace {

std::filesystem::path lockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat values {};
  if (runtime != nullptr && *runtime != '\0' && stat(runtime, &values) == 0 && S_ISDIR(values.st_mode)) {
    return runtime;
  }
  const char* temporary = std::getenv("TMPDIR");
  if (temporary != nullptr && *temporary != '\0') return temporary;
  return "/tmp";
}

}  // namespace

std::filesystem::path SingleInstanceLock::defaultPath() {
  return lockFolder() / ("Pelago." + std::to_string(getuid()) + ".lock");
}

std::shared_ptr<SingleInstanceLock> SingleInstanceLock::acquire(std::optional<std::filesystem::path> at) {
  const std::filesystem::path path = at ? *at : defaultPath();
  // O_NOFOLLOW: in a shared temporary folder another user could plant a link to a file of ours.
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
