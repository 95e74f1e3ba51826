// SPDX-License-Identifier: GPL-3.0-or-later
#include "SingleInstanceLock/SingleInstanceLock.h"
#include "PelagoCore/Error.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <optional>
#include <string>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using pelago::SingleInstanceLock;
using testing_support::readFile;
using testing_support::ScopedEnvironment;
using testing_support::TempDir;
using testing_support::writeFile;

// POSIX leaves this declaration to the program; posix_spawnp below needs it to hand the started
// program this process's environment.
extern char** environ;

namespace {

constexpr uid_t nobody = testing_support::unprivilegedUser;

// Groups go first and the user last, because a process that has given up root may no longer change
// its groups. Real, effective and saved ids are all set, so there is no way back: call it in a
// forked child only.
bool becomeNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(nobody, nobody, nobody) == 0 && setresuid(nobody, nobody, nobody) == 0;
}

// Runs `body` in a forked child and returns its exit status (-1 when it did not exit normally).
int inChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  // _exit skips the exit handlers, the flushing of output buffers copied from the parent and the
  // tear-down of the test's own objects. Otherwise the child could print things twice or remove a
  // folder the parent still uses.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // Exit statuses run from 0 to 255, so -1 cannot be mistaken for a result of the body.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The outcome of acquire() as a child's exit status: 0 held, 1 refused, else the thrown errno.
int acquireResult(const std::optional<fs::path>& at) {
  try {
    // The lock lives only until the end of this expression, so a successful try leaves nothing
    // held afterwards.
    return SingleInstanceLock::acquire(at) ? 0 : 1;
  } catch (const pelago::Error& error) {
    return error.code();
  }
}

// A child process that holds the lock on `path` until it is stopped or killed.
class LockHolder {
 public:
  // Returns only after the child has answered through the pipe or ended, so held() is final from
  // then on and a test needs no sleep.
  explicit LockHolder(const fs::path& path) {
    int ready[2];
    // Without a pipe no child is started: held() stays false and kill() does nothing.
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // Taken after the fork, so that the parent has no copy of the descriptor and the lock ends
      // with the child. The variable stays in scope across pause(), which keeps the lock held.
      auto lock = SingleInstanceLock::acquire(path);
      const char answer = lock ? 'y' : 'n';
      if (write(ready[1], &answer, 1) != 1) _exit(2);
      pause();
      _exit(0);
    }
    // The parent must drop its own write end: if the child dies before answering, read then
    // returns 0 and held_ becomes false, instead of waiting forever.
    close(ready[1]);
    char answer = 0;
    held_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
  }
  ~LockHolder() { kill(); }
  // A copy would kill and wait for the same process a second time.
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  void kill() {
    // Makes a second call, such as the destructor's after an explicit kill(), do nothing. It also
    // keeps -1 away from ::kill, where it would mean every process this one may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Waits until the child is really gone, its descriptors closed with it, so a caller may try
    // the lock straight away.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// F_GETFD changes nothing and fails for a number that is not open.
bool isOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

}  // namespace

TEST(SingleInstanceLock, ALockHeldByAnotherProcessRefusesUntilThatProcessEnds) {
  TempDir folder;
  const fs::path path = folder / "Pelago.lock";
  LockHolder holder(path);
  ASSERT_TRUE(holder.held());
  EXPECT_EQ(SingleInstanceLock::acquire(path), nullptr);
  EXPECT_EQ(SingleInstanceLock::acquire(path), nullptr);  // refusing leaves nothing that blocks later tries
  holder.kill();
  const auto lock = SingleInstanceLock::acquire(path);
  ASSERT_NE(lock, nullptr);
  EXPECT_GE(lock->descriptor(), 0);
}

TEST(SingleInstanceLock, AFileLeftByAKilledProcessDoesNotBlockAndIsNotTruncated) {
  TempDir folder;
  const fs::path path = folder / "Pelago.lock";
  writeFile(path, "left over");
  // The inode number shows whether the file was deleted and made again; the text in it shows
  // whether it was truncated.
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  {
    LockHolder holder(path);
    ASSERT_TRUE(holder.held());
  }  // killed with SIGKILL: no release, no tear-down
  const auto lock = SingleInstanceLock::acquire(path);
  ASSERT_NE(lock, nullptr);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was recreated";
  EXPECT_EQ(readFile(path), "left over");
}

TEST(SingleInstanceLock, ReleaseDropsTheLockKeepsTheFileAndClosesOnce) {
  TempDir folder;
  const fs::path path = folder / "Pelago.lock";
  auto lock = SingleInstanceLock::acquire(path);
  ASSERT_NE(lock, nullptr);
  const int descriptor = lock->descriptor();
  lock->release();
  EXPECT_EQ(lock->descriptor(), -1);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(inChild([&] { return acquireResult(path); }), 0) << "another process cannot take the released lock";

  // Something else now owns the descriptor number: a second release (and the tear-down) must leave it open.
  const int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // Puts /dev/null at exactly the number the lock used. open() returns the lowest free number, so
  // it may have picked that one already; dup2 then does nothing, and closing `other` would close
  // the very descriptor under test.
  ASSERT_EQ(dup2(other, descriptor), descriptor);
  if (other != descriptor) close(other);
  lock->release();
  EXPECT_TRUE(isOpen(descriptor));
  lock.reset();
  EXPECT_TRUE(isOpen(descriptor));
  close(descriptor);
}

TEST(SingleInstanceLock, TearDownReleases) {
  TempDir folder;
  const fs::path path = folder / "Pelago.lock";
  int descriptor = -1;
  {
    auto lock = SingleInstanceLock::acquire(path);
    ASSERT_NE(lock, nullptr);
    // The number is kept outside the block because the lock is gone by the time it is checked.
    // Nothing is opened in between that could reuse it.
    descriptor = lock->descriptor();
  }
  EXPECT_FALSE(isOpen(descriptor));
  EXPECT_EQ(inChild([&] { return acquireResult(path); }), 0);
}

TEST(SingleInstanceLock, TheFileIsCreatedEmptyForItsOwnerOnly) {
  TempDir folder;
  const fs::path path = folder / "Pelago.lock";
  // With no umask the file shows the mode that was really asked for. Under 077, a request for 0666
  // would also end as 0600 and pass. The old value returns before any assertion can leave the
  // test.
  const mode_t previous = umask(0);
  const auto lock = SingleInstanceLock::acquire(path);
  umask(previous);
  ASSERT_NE(lock, nullptr);
  struct stat values {};
  ASSERT_EQ(stat(path.c_str(), &values), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those must be
  // clear too.
  EXPECT_EQ(values.st_mode & 07777, 0600u);
  EXPECT_EQ(values.st_size, 0);
}

TEST(SingleInstanceLock, ALocationThatCannotBeOpenedThrowsThePosixError) {
  TempDir folder;
  fs::create_directory(folder / "folder.lock");
  struct Case {
    fs::path path;
    int errorNumber;
  };
  // A missing parent folder must not be created on the way, and a folder in the file's place fails
  // with EISDIR when opened for writing.
  for (const Case& c : {Case{folder / "missing" / "Pelago.lock", ENOENT}, Case{folder / "folder.lock", EISDIR}}) {
    try {
      SingleInstanceLock::acquire(c.path);
      ADD_FAILURE() << "no error for " << c.path;
    } catch (const pelago::Error& error) {
      EXPECT_EQ(error.domain(), pelago::Error::Domain::posix) << c.path;
      EXPECT_EQ(error.code(), c.errorNumber) << c.path;
      EXPECT_EQ(error.description(), std::strerror(c.errorNumber)) << c.path;
    }
  }
}

TEST(SingleInstanceLock, AFolderTheUserCannotWriteThrowsAccessDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the subject as another user";
  TempDir folder;
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::others_exec);  // searchable, not writable
  // 100 marks a failed change of user and cannot be confused with EACCES, which is 13 on Linux.
  EXPECT_EQ(inChild([&] { return becomeNobody() ? acquireResult(folder / "Pelago.lock") : 100; }), EACCES);
  EXPECT_FALSE(fs::exists(folder / "Pelago.lock"));
}

TEST(SingleInstanceLock, APlantedSymbolicLinkIsRefusedAndItsTargetUntouched) {
  TempDir folder;
  const fs::path victim = folder / "victim";
  writeFile(victim, "precious");
  const fs::path missingTarget = folder / "would-be-created";
  // The link to a real file would reveal truncation or locking of its target; the dangling one
  // would reveal a file created through the link.
  fs::create_symlink(victim, folder / "to-file.lock");
  fs::create_symlink(missingTarget, folder / "dangling.lock");

  for (const char* name : {"to-file.lock", "dangling.lock"}) {
    try {
      SingleInstanceLock::acquire(folder / name);
      ADD_FAILURE() << "a symbolic link was followed: " << name;
    } catch (const pelago::Error& error) {
      EXPECT_EQ(error.code(), ELOOP) << name;
    }
  }
  EXPECT_EQ(readFile(victim), "precious");
  EXPECT_FALSE(fs::exists(missingTarget));
  const int descriptor = open(victim.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  // A separate open of the target gets this lock only if nobody else holds one, and LOCK_NB turns
  // a conflict into a failure instead of a wait.
  EXPECT_EQ(flock(descriptor, LOCK_EX | LOCK_NB), 0) << "the link's target is locked";
  close(descriptor);
}

// A holder that dies without releasing (a crash) must not leave the lock with a program it started.
TEST(SingleInstanceLock, AProgramStartedByTheHolderDoesNotInheritTheLock) {
  TempDir folder;
  const fs::path path = folder / "Pelago.lock";
  int started[2];
  ASSERT_EQ(pipe(started), 0);
  const int holder = inChild([&] {
    auto lock = SingleInstanceLock::acquire(path);
    if (!lock) return 1;
    pid_t program = -1;
    // Thirty seconds outlast the check below, yet limit how long the program survives if an
    // assertion ends the test before the kill.
    char* const arguments[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
    if (posix_spawnp(&program, "sleep", nullptr, nullptr, arguments, environ) != 0) return 2;
    // The program is a grandchild of the test, which learns its process id only through this pipe.
    if (write(started[1], &program, sizeof program) != sizeof program) return 3;
    // The kernel closes the holder's descriptors here. A flock lasts as long as any process has a
    // copy of its descriptor, so one inherited by the program would still block the acquire below.
    _exit(0);  // no release, no tear-down
  });
  ASSERT_EQ(holder, 0);
  pid_t program = -1;
  // The holder has already ended, but the few bytes it wrote wait in the pipe.
  ASSERT_EQ(read(started[0], &program, sizeof program), static_cast<ssize_t>(sizeof program));
  close(started[0]);
  close(started[1]);
  EXPECT_NE(SingleInstanceLock::acquire(path), nullptr) << "the started program still holds the lock";
  kill(program, SIGKILL);
}

// The runtime folder names the place (sessions set it; test suites use it to run side by side), but
// only a folder of the user's own that nobody else may enter: another user could hold the lock first
// or swap the folder.
TEST(SingleInstanceLock, TheRuntimeFolderIsUsedOnlyWhenItIsPrivateToTheUser) {
  TempDir root;
  const fs::path mine = root / "mine";
  fs::create_directory(mine);
  fs::permissions(mine, fs::perms::owner_all);
  fs::create_directory_symlink(mine, root / "link");
  writeFile(root / "a-file", "");
  const fs::path open = root / "open";
  fs::create_directory(open);
  // 0777 plus the sticky bit 01000 gives the 1777 that the expected message names.
  fs::permissions(open, fs::perms::all | fs::perms::sticky_bit);  // like /tmp
  const fs::path readable = root / "readable";
  fs::create_directory(readable);
  // These bits make 0755: others cannot write here, yet being able to enter is enough for a
  // refusal.
  fs::permissions(readable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  const fs::path foreign = root / "foreign";
  fs::create_directory(foreign);
  fs::permissions(foreign, fs::perms::owner_all);
  // Giving a folder away takes root; for other users the case is left out and the rest still run.
  const bool canGiveAway = geteuid() == 0 && chown(foreign.c_str(), nobody, nobody) == 0;

  const std::string name = "Pelago." + std::to_string(getuid()) + ".lock";
  struct Case {
    fs::path folder;
    int errorNumber;          // 0: accepted
    std::string description;  // of the refusal
  };
  std::vector<Case> cases = {
      {mine, 0, ""},
      {root / "missing", ENOENT, std::strerror(ENOENT)},
      {root / "a-file", EPERM, (root / "a-file").string() + " is not a folder"},
      {root / "link", EPERM, (root / "link").string() + " is a symbolic link"},
      {open, EPERM, open.string() + " is open to other users (mode 1777)"},
      {readable, EPERM, readable.string() + " is open to other users (mode 0755)"},
  };
  if (canGiveAway) cases.push_back({foreign, EPERM, foreign.string() + " belongs to another user"});
  for (const Case& c : cases) {
    ScopedEnvironment runtimeVariable("XDG_RUNTIME_DIR", c.folder.string());
    try {
      const fs::path path = SingleInstanceLock::defaultPath();
      // One body serves both outcomes: a folder accepted by mistake fails here, and a refusal of
      // the good folder fails below, where its expected code is 0.
      EXPECT_EQ(c.errorNumber, 0) << c.folder << " was accepted";
      EXPECT_EQ(path, c.folder / name);
    } catch (const pelago::Error& error) {
      EXPECT_EQ(error.domain(), pelago::Error::Domain::posix) << c.folder;
      EXPECT_EQ(error.code(), c.errorNumber) << c.folder;
      EXPECT_EQ(error.description(), c.description) << c.folder;
    }
  }
  // A refused folder must be left as it was, with no file made before the check.
  for (const fs::path& refused : {open, readable}) EXPECT_TRUE(fs::is_empty(refused)) << refused;

  ScopedEnvironment runtimeVariable("XDG_RUNTIME_DIR", mine.string());
  const auto lock = SingleInstanceLock::acquire();
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(fs::exists(mine / name));
}

// Runs `body` as the user `uid` (group the same number) in a forked child; its exit status.
int asUser(uid_t uid, const std::function<int()>& body) {
  return inChild([&] {
    // Same order as in becomeNobody. Bodies should keep clear of 100, which reports that the
    // change of user failed.
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) return 100;
    return body();
  });
}

// Without a runtime folder the place depends on the user alone, whatever TMPDIR says, and a folder
// another user made there first is refused rather than trusted.
TEST(SingleInstanceLock, WithoutARuntimeFolderTheUsersOwnFolderInTmpHoldsTheLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the subject as other users";
  // A second user, so that the planted folder has another name than the one the first half of the
  // test uses.
  constexpr uid_t squatted = 65533;
  for (const uid_t user : {nobody, squatted}) {
    if (fs::exists("/run/user/" + std::to_string(user))) GTEST_SKIP() << "user " << user << " has a runtime folder";
  }
  TempDir mine;
  ScopedEnvironment runtimeVariable("XDG_RUNTIME_DIR", mine.path().string());
  const auto held = SingleInstanceLock::acquire();  // another user's lock does not matter
  ASSERT_NE(held, nullptr);
  ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  // Points away from /tmp, so the lock would turn up in the wrong place if TMPDIR were followed.
  ScopedEnvironment temporaryVariable("TMPDIR", mine.path().string());

  const fs::path own = "/tmp/pelago-" + std::to_string(nobody);
  EXPECT_EQ(asUser(nobody, [&] {
              const auto lock = SingleInstanceLock::acquire();
              if (!lock) return 1;
              struct stat values {};
              // lstat does not follow a link, so the folder itself must belong to the user and
              // have exactly mode 0700.
              if (lstat(own.c_str(), &values) != 0 || values.st_uid != nobody || (values.st_mode & 07777) != 0700) return 2;
              if (!fs::exists(own / "Pelago.65534.lock")) return 3;
              // A second start of the same user, with another TMPDIR, meets the same lock.
              setenv("TMPDIR", "/", 1);
              // The first lock is still in scope, so this try must be refused. Had TMPDIR changed
              // the place, the two would not meet.
              return acquireResult(std::nullopt) == 1 ? 0 : 4;
            }),
            0);

  const fs::path planted = "/tmp/pelago-" + std::to_string(squatted);
  // Clears what an earlier run may have left; create_directory returns false for a folder that
  // already exists.
  fs::remove_all(planted);
  ASSERT_TRUE(fs::create_directory(planted));
  // The user could create files here, so a refusal cannot come from lacking write permission.
  fs::permissions(planted, fs::perms::all);  // made by root, open to everybody
  EXPECT_EQ(asUser(squatted, [] { return acquireResult(std::nullopt); }), EPERM);
  EXPECT_TRUE(fs::is_empty(planted));
  fs::remove_all(planted);
}
