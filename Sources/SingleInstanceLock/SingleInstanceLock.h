// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The per-user lock that keeps a second instance of Pelago from starting: an empty file held with an
// exclusive flock for as long as the object lives (or until release()).
//
// Main thread only; the object is not shared with other threads. Mutual exclusion between processes
// rests on flock alone, so a process that dies, however it dies, never leaves a lock behind.
#include <filesystem>
#include <memory>
#include <optional>

namespace pelago {

class SingleInstanceLock {
 public:
  // Takes the lock on `at` (the lock file itself), or on defaultPath() when none is given.
  // Returns nullptr when another open file already holds it. Throws Error (POSIX domain, errno) when
  // the folder is refused or the file cannot be opened or locked; a symbolic link at the path is
  // refused (ELOOP).
  static std::shared_ptr<SingleInstanceLock> acquire(std::optional<std::filesystem::path> at = std::nullopt);

  // "Pelago.<real uid>.lock" in the user's own private folder, which depends on the user alone:
  // /run/user/<uid> when it exists, else /tmp/pelago-<uid> (made with mode 0700 when missing).
  // $XDG_RUNTIME_DIR, when set, names the folder instead: the place a session gives the user, and
  // the way test suites run side by side. The folder must be a directory (not a link) owned by the
  // real user with no access for group or others; otherwise throws Error (POSIX EPERM, the
  // description naming the folder and what is wrong), as it throws the errno of a failed lstat.
  static std::filesystem::path defaultPath();

  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // Drops the lock and closes the descriptor; the file stays. Later calls do nothing.
  void release();

  // The lock file's descriptor while the lock is held; -1 once released.
  int descriptor() const { return descriptor_; }

 private:
  explicit SingleInstanceLock(int descriptor) : descriptor_(descriptor) {}

  int descriptor_;
};

}  // namespace pelago
