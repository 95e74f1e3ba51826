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
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using pelago::SingleInstanceLock;
using testing_support::readFile;
using testing_support::ScopedEnvironment;
using testing_support::TempDir;
using testing_support::writeFile;

extern char** environ;

namespace {

constexpr uid_t nobody = 65534;

bool becomeNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(nobody, nobody, nobody) == 0 && setresuid(nobody, nobody, nobody) == 0;
}

// Runs `body` in a forked child and returns its exit status (-1 when it did not exit normally).
int inChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The outcome of acquire() as a child's exit status: 0 held, 1 refused, else the thrown errno.
int acquireResult(const std::optional<fs::path>& at) {
  try {
    return SingleInstanceLock::acquire(at) ? 0 : 1;
  } catch (const pelago::Error& error) {
    return error.code();
  }
}

// A child process that holds the lock on `path` until it is stopped or killed.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      auto lock = SingleInstanceLock::acquire(path);
      const char answer = lock ? 'y' : 'n';
      if (write(ready[1], &answer, 1) != 1) _exit(2);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    held_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
  }
  ~LockHolder() { kill(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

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
    descriptor = lock->descriptor();
  }
  EXPECT_FALSE(isOpen(descriptor));
  EXPECT_EQ(inChild([&] { return acquireResult(path); }), 0);
}

TEST(SingleInstanceLock, TheFileIsCreatedEmptyForItsOwnerOnly) {
  TempDir folder;
  const fs::path path = folder / "Pelago.lock";
  const mode_t previous = umask(0);
  const auto lock = SingleInstanceLock::acquire(path);
  umask(previous);
  ASSERT_NE(lock, nullptr);
  struct stat values {};
  ASSERT_EQ(stat(path.c_str(), &values), 0);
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
  EXPECT_EQ(inChild([&] { return becomeNobody() ? acquireResult(folder / "Pelago.lock") : 100; }), EACCES);
  EXPECT_FALSE(fs::exists(folder / "Pelago.lock"));
}

TEST(SingleInstanceLock, APlantedSymbolicLinkIsRefusedAndItsTargetUntouched) {
  TempDir folder;
  const fs::path victim = folder / "victim";
  writeFile(victim, "precious");
  const fs::path missingTarget = folder / "would-be-created";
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
    char* const arguments[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
    if (posix_spawnp(&program, "sleep", nullptr, nullptr, arguments, environ) != 0) return 2;
    if (write(started[1], &program, sizeof program) != sizeof program) return 3;
    _exit(0);  // no release, no tear-down
  });
  ASSERT_EQ(holder, 0);
  pid_t program = -1;
  ASSERT_EQ(read(started[0], &program, sizeof program), static_cast<ssize_t>(sizeof program));
  close(started[0]);
  close(started[1]);
  EXPECT_NE(SingleInstanceLock::acquire(path), nullptr) << "the started program still holds the lock";
  kill(program, SIGKILL);
}

TEST(SingleInstanceLock, DefaultLocationIsTheRuntimeFolderElseTheTemporaryFolder) {
  TempDir runtime;
  TempDir temporary;
  writeFile(runtime / "a-file", "");
  const std::string name = "Pelago." + std::to_string(getuid()) + ".lock";
  struct Case {
    std::optional<std::string> runtimeFolder;
    std::optional<std::string> temporaryFolder;
    fs::path expected;
  };
  const Case cases[] = {
      {runtime.path().string(), temporary.path().string(), runtime / name},
      {(runtime / "missing").string(), temporary.path().string(), temporary / name},
      {(runtime / "a-file").string(), temporary.path().string(), temporary / name},
      {"", temporary.path().string(), temporary / name},
      {std::nullopt, temporary.path().string(), temporary / name},
      {std::nullopt, std::nullopt, fs::path("/tmp") / name},
      {std::nullopt, "", fs::path("/tmp") / name},
  };
  for (const Case& c : cases) {
    ScopedEnvironment runtimeVariable("XDG_RUNTIME_DIR", c.runtimeFolder);
    ScopedEnvironment temporaryVariable("TMPDIR", c.temporaryFolder);
    EXPECT_EQ(SingleInstanceLock::defaultPath(), c.expected)
        << "XDG_RUNTIME_DIR=" << c.runtimeFolder.value_or("(unset)") << " TMPDIR=" << c.temporaryFolder.value_or("(unset)");
  }
  ScopedEnvironment runtimeVariable("XDG_RUNTIME_DIR", runtime.path().string());
  const auto lock = SingleInstanceLock::acquire();
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(fs::exists(runtime / name));
}

TEST(SingleInstanceLock, TwoUsersDoNotBlockEachOther) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the subject as another user";
  TempDir base;
  const fs::path shared = base / "shared";
  fs::create_directory(shared);
  fs::permissions(base.path(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);  // like /tmp
  ScopedEnvironment runtimeVariable("XDG_RUNTIME_DIR", shared.string());

  const auto mine = SingleInstanceLock::acquire();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(inChild([] { return becomeNobody() ? acquireResult(std::nullopt) : 100; }), 0);
  EXPECT_TRUE(fs::exists(shared / ("Pelago." + std::to_string(getuid()) + ".lock")));
  EXPECT_TRUE(fs::exists(shared / "Pelago.65534.lock"));
  // The same user is still refused while the first lock is held.
  EXPECT_EQ(inChild([] { return acquireResult(std::nullopt); }), 1);
}
