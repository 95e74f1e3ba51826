// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Running pelago-shot's tools with bounds: a run ends within its time, what it prints is read up to a
// limit, and a stop signal sent to pelago-shot ends the tool too. pelago-shot's one thread.
#include "PelagoCore/Platform/Files/Programs.h"
#include "PelagoCore/Result.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace pelago::shot {

// The signals that stop pelago-shot (hang-up, interrupt, quit, terminate), caught for the object's
// lifetime: a run waiting on a tool notices one at once, ends the tool and returns, so that the
// caller can clean up before it ends the way the signal asked (endAsAsked()). A terminal's
// interrupt reaches the tool as well, which ends by it.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Readable once a stop signal has arrived.
  int descriptor() const;
  // The signal that arrived first, or 0.
  int received() const;
  // Ends the process as the received signal would have: its default action, then raised again.
  [[noreturn]] void endAsAsked() const;
};

struct RunBounds {
  std::chrono::milliseconds time;
  std::size_t outputLimit = 0;  // of its standard output, when that is read
};

struct RunResult {
  enum class How { ended, timedOut, stopped, tooMuchOutput };
  How how = How::ended;
  ProgramEnd end;
  std::string output;  // its standard output, when read
  std::string errors;  // the beginning of what it wrote on standard error (all of it goes on to ours)

  bool succeeded() const { return how == How::ended && end.succeeded(); }
  // "slurp exited with status 1", "gnome-screenshot did not finish within 6 s", ...
  std::string description(const std::string& tool) const;
};

// Runs `command` (arguments[0] its name) and waits for its end, reading its standard output when
// `readOutput` (else that goes to our standard error, so our standard output carries only the saved
// file's path). A tool that outlives its time, prints more than the limit or is running when a stop
// signal arrives is ended: asked to terminate, then killed a second later. Fails with a POSIX Error
// naming the program when it cannot be started.
Result<RunResult> runTool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          bool readOutput, RunBounds bounds, const StopSignals& stop);

}  // namespace pelago::shot
