#pragma once
// Running programs with an argument vector (never through a shell), for
// pelago-shot's single thread.
#include "PelagoCore/Platform/Files/Programs.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelago::shot {

using pelago::findProgram;

struct ProgramResult {
  // How it ended: the exit status, or the signal that ended it (then exitStatus is -1).
  int exitStatus = -1;
  int signal = 0;
  // Its standard output when it was captured.
  std::string output;

  bool succeeded() const { return exitStatus == 0; }
};

// Runs `program` with `arguments` (arguments[0] is the name it is given) and waits for it. Its standard
// output is captured when `captureOutput` is set, else it goes to our standard error so that our
// standard output carries only the saved file's path. While it runs, an interrupt or quit from the
// terminal reaches the program only (it ends, and we clean up after it). Throws Error (POSIX) when it
// cannot be started.
ProgramResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         bool captureOutput);

// "exited with status N" or "was ended by signal N".
std::string describeEnd(const ProgramResult& result);

}  // namespace pelago::shot
