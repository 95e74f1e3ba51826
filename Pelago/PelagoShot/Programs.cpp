/*
 * Spawns one program, waits for it and reports how it ended. runProgram first prepares the child's
 * signal state and standard output, then ignores the terminal signals in this process, spawns,
 * reads a captured output to its end and reaps the child last. Two scope objects undo the
 * temporary state on each way out, exceptions included. Signal dispositions belong to the whole
 * process, so runs must not overlap on several threads.
 */
#include "Programs.h"

#include "PelagoCore/Error.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pelago::shot {

namespace {

// Ignores interrupt and quit in this process for its lifetime, as system() does while a command runs.
class TerminalSignalsIgnored {
 public:
  TerminalSignalsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // The previous dispositions are kept, since the caller may have handlers of its own that the
    // destructor must put back.
    sigaction(SIGINT, &ignore, &interrupt_);
    sigaction(SIGQUIT, &ignore, &quit_);
  }
  ~TerminalSignalsIgnored() {
    sigaction(SIGINT, &interrupt_, nullptr);
    sigaction(SIGQUIT, &quit_, nullptr);
  }
  TerminalSignalsIgnored(const TerminalSignalsIgnored&) = delete;
  TerminalSignalsIgnored& operator=(const TerminalSignalsIgnored&) = delete;

 private:
  struct sigaction interrupt_ {};
  struct sigaction quit_ {};
};

// posix_spawn's attribute and file-action objects, destroyed with the scope.
struct SpawnSetup {
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// Reads until the end of the stream. A read error other than EINTR also ends it, giving what had
// arrived by then.
std::string readAll(int descriptor) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return text;
    }
  }
}

}  // namespace

ProgramResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         bool captureOutput) {
  SpawnSetup setup;
  // The program starts with the terminal signals at their defaults and none blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGQUIT);
  // Ignored signals stay ignored across exec, and whileItRuns is already in force at the spawn;
  // without this reset the program could not be interrupted from the terminal.
  posix_spawnattr_setsigdefault(&setup.attributes, &signals);
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attributes, &signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  int output[2] = {-1, -1};
  if (captureOutput) {
    if (pipe2(output, O_CLOEXEC) != 0) {
      const int error = errno;
      throw Error::posix(error, program.string());
    }
    // The duplicate on standard output loses close-on-exec, while both original pipe ends vanish
    // from the program at exec.
    posix_spawn_file_actions_adddup2(&setup.actions, output[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&setup.actions, STDERR_FILENO, STDOUT_FILENO);
  }

  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  TerminalSignalsIgnored whileItRuns;
  pid_t pid = -1;
  const int spawnError = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  ProgramResult result;
  if (captureOutput) {
    // Our copy of the write end must go before reading, or readAll would never see the end of the
    // stream.
    close(output[1]);
    if (spawnError == 0) result.output = readAll(output[0]);
    close(output[0]);
  }
  if (spawnError != 0) throw Error::posix(spawnError, program.string());

  int status = 0;
  // Waiting comes after reading: a program that fills the pipe would block on its write and never
  // end.
  while (waitpid(pid, &status, 0) < 0) {
    const int error = errno;
    if (error != EINTR) throw Error::posix(error, program.string());
  }
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::string describeEnd(const ProgramResult& result) {
  if (result.exitStatus >= 0) return "exited with status " + std::to_string(result.exitStatus);
  return "was ended by signal " + std::to_string(result.signal);
}

}  // namespace pelago::shot
