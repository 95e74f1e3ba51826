// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Programs of the desktop that Pelago starts for the user (the file manager's opener, the session's
// startup settings).
//
// A started program gets nothing of ours (see startProgram(), Programs.h): its standard input,
// output and error are /dev/null (its messages never mix with our log or reach our standard error),
// and it runs in a session of its own, so it outlives Pelago and a terminal's hang-up. Arguments are
// passed as they are, never through a shell.
//
// Threads: start() is called on the GUI thread and returns at once. The program's end is waited for
// on the "Pelago.programs" queue (Dispatch::ProcessSource), which then posts `onFinished` to
// Dispatch::MainQueue; the callback runs on the GUI thread and must hold its receiver weakly. A
// program that outlives Pelago is not waited for.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pelago {

struct DesktopProgram {
  std::filesystem::path program;  // an absolute path (findProgram() finds one along PATH)
  std::vector<std::string> arguments;

  // Called on the GUI thread with true when the program exited with status 0.
  using Finished = std::function<void(bool succeeded)>;

  // Starts the program; false when it could not be started (onFinished is then never called).
  bool start(Finished onFinished) const;
};

}  // namespace pelago
