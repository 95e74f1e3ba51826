// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finding and starting other programs: the one way Pelago and pelago-shot start a program.
//
// A started program gets nothing of ours it was not given: no descriptor but its three standard
// ones (a descriptor a library opened without close-on-exec stays ours), every signal at its
// default disposition and none blocked (an ignored SIGPIPE, say, is not passed on), its arguments as
// they are, never through a shell. Its standard streams are what the launch asks for.
//
// Threads: any. Waiting for the program's end is the caller's: on a queue with
// Dispatch::ProcessSource, or on the caller's thread by polling the pidfd.
#include "PelagoCore/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pelago {

// The first executable regular file called `name` in a folder of $PATH (empty entries, which would
// mean the current folder, are skipped); none when there is none.
std::optional<std::filesystem::path> findProgram(const std::string& name);

// Where one of a started program's standard streams goes.
enum class Stream {
  null,           // /dev/null
  inherited,      // ours
  pipe,           // a pipe whose other end the caller reads (output and errors only)
  standardError,  // our standard error (output only: keeps our standard output for our own lines)
};

struct ProgramLaunch {
  std::filesystem::path program;       // an absolute path (findProgram() finds one)
  std::vector<std::string> arguments;  // arguments[0] is the name it is given
  Stream input = Stream::null;
  Stream output = Stream::null;
  Stream errors = Stream::null;
  // In a session of its own: it outlives us and a terminal's hang-up, and a terminal's interrupt
  // does not reach it.
  bool ownSession = false;
};

// A descriptor closed with its owner.
class OwnedDescriptor {
 public:
  OwnedDescriptor() = default;
  explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~OwnedDescriptor() { reset(); }
  OwnedDescriptor(OwnedDescriptor&& other) noexcept : descriptor_(other.release()) {}
  OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept;
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

  int get() const { return descriptor_; }
  explicit operator bool() const { return descriptor_ >= 0; }
  int release();
  void reset();

 private:
  int descriptor_ = -1;
};

// A program that has been started and not yet waited for. The pidfd names this process and no other
// for as long as it is open, even once the process has ended and its number is reused: signals go
// through it. The read ends of the pipes the launch asked for, else empty.
struct StartedProgram {
  pid_t pid = -1;
  OwnedDescriptor pidfd;
  OwnedDescriptor output;
  OwnedDescriptor errors;
};

// Starts the program. Throws Error (POSIX) when it cannot be started (missing, not executable, out
// of processes or descriptors).
StartedProgram startProgram(const ProgramLaunch& launch);

// How a program ended: its exit status, or the signal that ended it (then exitStatus is -1).
struct ProgramEnd {
  int exitStatus = -1;
  int signal = 0;

  static ProgramEnd fromWaitStatus(int status);
  bool succeeded() const { return exitStatus == 0; }
  // "exited with status N" or "was ended by signal N".
  std::string description() const;
};

}  // namespace pelago
