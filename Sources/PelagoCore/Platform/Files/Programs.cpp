// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Platform/Files/Programs.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pelago {

namespace {

bool isExecutableFile(const std::filesystem::path& path) {
  struct stat values {};
  // The regular-file test is needed because folders usually have execute permission too. stat()
  // follows links, so a link to a program counts.
  return stat(path.c_str(), &values) == 0 && S_ISREG(values.st_mode) && access(path.c_str(), X_OK) == 0;
}

[[noreturn]] void failStarting(int error, const std::filesystem::path& program) {
  throw Error::posix(error, program.string());
}

// posix_spawn's attribute and file-action objects, released on every path out of startProgram().
class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  // A copy would destroy the same spawn objects twice.
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // 0 or the error of the setting that failed.
  int configure(bool ownSession) {
    sigset_t none, all;
    // A started program inherits the calling thread's signal mask and the ignored signals. The
    // empty mask and the full set of defaults undo both, so the child does not start deaf to, say,
    // SIGTERM.
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownSession) flags |= POSIX_SPAWN_SETSID;
    if (const int error = posix_spawnattr_setsigmask(&attributes_, &none)) return error;
    if (const int error = posix_spawnattr_setsigdefault(&attributes_, &all)) return error;
    // Neither the mask nor the defaults take effect without their flags. This call replaces the
    // whole set, so all flags are gathered first.
    return posix_spawnattr_setflags(&attributes_, flags);
  }

  // Connects `target` (0, 1 or 2) as `stream` says; `pipeEnd` is the child's end of its pipe.
  int connect(int target, Stream stream, int pipeEnd) {
    switch (stream) {
      case Stream::null:
        return posix_spawn_file_actions_addopen(&actions_, target, "/dev/null",
                                                target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
      case Stream::inherited:
        return 0;
      case Stream::pipe:
        // The copy made by dup2 is not close-on-exec, so it outlives the exec while the pipe's own
        // ends close.
        return posix_spawn_file_actions_adddup2(&actions_, pipeEnd, target);
      case Stream::standardError:
        return posix_spawn_file_actions_adddup2(&actions_, STDERR_FILENO, target);
    }
    return EINVAL;
  }

  // Closes everything from 3 up in the child, including descriptors opened elsewhere without
  // close-on-exec. It has to be the last action added, since actions run in order and the dup2
  // ones still need the pipe ends.
  int closeTheRest() { return posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1); }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// A pipe whose ends are both close-on-exec: the child gets its end through a dup2 of the spawn.
struct Pipe {
  OwnedDescriptor read, write;
};

Pipe openPipe(const std::filesystem::path& program) {
  int ends[2];
  // The flag is set as the pipe is made, so a program started by another thread at that moment
  // cannot keep a write end open and hold back the reader's end of file.
  if (pipe2(ends, O_CLOEXEC) != 0) failStarting(errno, program);
  return {OwnedDescriptor(ends[0]), OwnedDescriptor(ends[1])};
}

}  // namespace

std::optional<std::filesystem::path> findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  // The built-in list is used only when PATH is unset; an empty PATH finds nothing. Empty
  // elements, which a shell takes as the current folder, are skipped below.
  std::stringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

OwnedDescriptor& OwnedDescriptor::operator=(OwnedDescriptor&& other) noexcept {
  // Without this check, moving an object onto itself would close its descriptor.
  if (this != &other) {
    reset();
    descriptor_ = other.release();
  }
  return *this;
}

// The caller has to close what it gets; this object no longer will.
int OwnedDescriptor::release() {
  const int descriptor = descriptor_;
  descriptor_ = -1;
  return descriptor;
}

void OwnedDescriptor::reset() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
}

StartedProgram startProgram(const ProgramLaunch& launch) {
  SpawnSettings settings;
  Pipe output, errors;
  if (launch.output == Stream::pipe) output = openPipe(launch.program);
  if (launch.errors == Stream::pipe) errors = openPipe(launch.program);
  // Input is either inherited or /dev/null; any other choice, a pipe included, becomes /dev/null.
  const Stream input = launch.input == Stream::inherited ? Stream::inherited : Stream::null;
  int error = settings.configure(launch.ownSession);
  if (error == 0) error = settings.connect(STDIN_FILENO, input, -1);
  if (error == 0) error = settings.connect(STDOUT_FILENO, launch.output, output.write.get());
  if (error == 0) {
    // Sending standard error to itself means leaving it where it is.
    const Stream errorStream = launch.errors == Stream::standardError ? Stream::inherited : launch.errors;
    error = settings.connect(STDERR_FILENO, errorStream, errors.write.get());
  }
  if (error == 0) error = settings.closeTheRest();
  if (error != 0) failStarting(error, launch.program);

  // The pointers lead into launch.arguments, which must outlive the spawn. Nothing is put in front
  // of them, so the first argument is the child's argv[0].
  std::vector<char*> argv;
  for (const std::string& argument : launch.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  StartedProgram started;
  // Returns the error number itself and does not search PATH, so the program has to be given as a
  // path; findProgram() can supply one.
  error = posix_spawn(&started.pid, launch.program.c_str(), settings.actions(), settings.attributes(), argv.data(),
                      environ);
  if (error != 0) failStarting(error, launch.program);
  // Not yet waited for, so the number cannot have been reused. A pidfd is always close-on-exec.
  started.pidfd = OwnedDescriptor(static_cast<int>(syscall(SYS_pidfd_open, started.pid, 0)));
  if (!started.pidfd) {
    // Saved before kill() and waitpid() can change errno. The child is already running, so it is
    // ended and waited for, which leaves no zombie behind the exception.
    error = errno;
    kill(started.pid, SIGKILL);
    waitpid(started.pid, nullptr, 0);
    failStarting(error, launch.program);
  }
  // Only the read ends are handed on. The write ends close with the local pipes on return; if they
  // stayed open here, the caller would never see the end of the output.
  started.output = std::move(output.read);
  started.errors = std::move(errors.read);
  return started;
}

ProgramEnd ProgramEnd::fromWaitStatus(int status) {
  ProgramEnd end;
  // The exit code or signal may be taken out only after the matching test. On Linux, status 256 is
  // an exit with 1 and status 9 an end by signal 9.
  if (WIFEXITED(status)) {
    end.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

std::string ProgramEnd::description() const {
  // Zero is an exit like any other, so only a negative exitStatus leads to the signal text.
  if (exitStatus >= 0) return "exited with status " + std::to_string(exitStatus);
  return "was ended by signal " + std::to_string(signal);
}

}  // namespace pelago
