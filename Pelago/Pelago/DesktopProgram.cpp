// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/DesktopProgram.h"

#include "Dispatch/MainQueue.h"
#include "Dispatch/ProcessSource.h"
#include "Dispatch/ThreadChecks.h"
#include "PelagoCore/Platform/Files/Programs.h"


namespace pelago {

namespace {

// One queue waits for every started program: an opener may wait for the program it opens (a file
// manager run in the foreground) for as long as that runs, and a wait costs nothing while it does.
const std::shared_ptr<Dispatch::SerialQueue>& programsQueue() {
  static const auto queue = std::make_shared<Dispatch::SerialQueue>("Pelago.programs", Dispatch::QualityOfService::utility);
  return queue;
}

}  // namespace

bool DesktopProgram::start(Finished onFinished) const {
  Dispatch::assertOnMain();
  ProgramLaunch launch{.program = program, .arguments = {program.string()}, .ownSession = true};
  launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
  StartedProgram started;
  try {
    started = startProgram(launch);
  } catch (const Error&) {
    return false;  // the caller reports it, as a program that did not succeed
  }
  Dispatch::ProcessSource::watch(programsQueue(), started.pid, started.pidfd.release(),
                                 [onFinished = std::move(onFinished)](int status) {
                                   const bool succeeded = ProgramEnd::fromWaitStatus(status).succeeded();
                                   Dispatch::MainQueue::post([onFinished, succeeded] {
                                     if (onFinished) onFinished(succeeded);
                                   });
                                 });
  return true;
}

}  // namespace pelago
