// SPDX-License-Identifier: GPL-3.0-or-later
// Starting a program (startProgram) and waiting for its end on a queue (Dispatch::ProcessSource):
// the streams it was given, its status on the queue, and no handler after a cancel or once the
// queue is gone.
#include "PelagoCore/Platform/Files/Programs.h"

#include "Dispatch/ProcessSource.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using pelago::ProgramEnd;
using pelago::ProgramLaunch;
using pelago::Stream;

// The arguments include argv[0], so "sh" comes before -c and the script, while the path to run is
// given separately.
ProgramLaunch shell(const std::string& script) { return {.program = "/bin/sh", .arguments = {"sh", "-c", script}}; }

// Returns when read gives 0 or an error. On a pipe, 0 comes only once every copy of the write end
// is closed, so this normally blocks until the program has ended.
std::string readToEnd(int descriptor) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(descriptor, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  return text;
}

// Reaps the child and gives back the raw wait status, not the exit code;
// ProgramEnd::fromWaitStatus decodes it.
int waitFor(const pelago::StartedProgram& started) {
  int status = 0;
  waitpid(started.pid, &status, 0);
  return status;
}

TEST(Programs, TheStreamsAreWhatTheLaunchAsksForAndNothingElseIsPassedOn) {
  const int leaked = open("/dev/null", O_RDONLY);  // as a library might, without close-on-exec
  // $$ is the shell's own pid, so both checks look at the shell's descriptor table: where its
  // input leads, and whether the leaked number is open there. The exit status of 3 cannot be
  // mistaken for a plain success.
  ProgramLaunch launch = shell("readlink /proc/$$/fd/0; [ -e /proc/$$/fd/" + std::to_string(leaked) +
                               " ] && echo leaked; echo out; echo err >&2; exit 3");
  launch.output = Stream::pipe;
  launch.errors = Stream::pipe;
  const pelago::StartedProgram started = pelago::startProgram(launch);
  // Closed only after the start, so the descriptor was still open here when the child was made.
  close(leaked);
  ASSERT_TRUE(started.output && started.errors && started.pidfd);
  // The input was left at its default and reads as /dev/null. An inherited descriptor would add a
  // "leaked" line between these two.
  EXPECT_EQ(readToEnd(started.output.get()), "/dev/null\nout\n");
  EXPECT_EQ(readToEnd(started.errors.get()), "err\n");
  const ProgramEnd end = ProgramEnd::fromWaitStatus(waitFor(started));
  EXPECT_EQ(end.exitStatus, 3);
  EXPECT_EQ(end.description(), "exited with status 3");
}

TEST(Programs, AMissingProgramIsAnError) {
  EXPECT_THROW(pelago::startProgram({.program = "/nonexistent/tool", .arguments = {"tool"}}), pelago::Error);
}

TEST(ProcessSource, TheEndArrivesOnTheQueueWithItsStatus) {
  auto queue = std::make_shared<Dispatch::SerialQueue>("Pelago.programs");
  // One normal exit and one death by signal: the second shell sends SIGTERM, number 15, to itself.
  for (const auto& [script, expected] : {std::pair{"exit 0", "exited with status 0"}, {"kill -TERM $$", "was ended by signal 15"}}) {
    pelago::StartedProgram started = pelago::startProgram(shell(script));
    std::promise<std::pair<std::string, bool>> ended;
    // release() gives up the pidfd, so `started` no longer closes it. The handler refers to
    // `ended`, which is declared before the source and so outlives it.
    Dispatch::ProcessSource source(queue, started.pid, started.pidfd.release(), [&](int status) {
      ended.set_value({ProgramEnd::fromWaitStatus(status).description(), queue->isCurrent()});
    });
    source.resume();
    // The handler may already have run by now; the promise keeps its value until the future is
    // asked for.
    auto result = ended.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), std::pair(std::string(expected), true));
  }
}

TEST(ProcessSource, ACancelledSourceCallsNothing) {
  auto queue = std::make_shared<Dispatch::SerialQueue>("Pelago.programs");
  // With exec the sleep takes over the shell's pid, so the kill below hits the sleep itself and
  // leaves no grandchild behind.
  pelago::StartedProgram started = pelago::startProgram(shell("exec sleep 30"));
  std::atomic<bool> called{false};
  {
    Dispatch::ProcessSource source(queue, started.pid, started.pidfd.release(), [&](int) { called = true; });
    source.resume();
  }  // destroyed, so cancelled, while the child runs
  kill(started.pid, SIGKILL);
  waitpid(started.pid, nullptr, 0);
  // The queue is serial, so this empty block runs after anything queued earlier; a handler already
  // waiting there would have set the flag before the check.
  queue->sync([] {});
  EXPECT_FALSE(called.load());
}

TEST(ProcessSource, AWatchOwnsItselfUntilTheEndAndGoesWithItsQueue) {
  auto queue = std::make_shared<Dispatch::SerialQueue>("Pelago.programs");
  pelago::StartedProgram done = pelago::startProgram(shell("exit 7"));
  std::promise<int> ended;
  Dispatch::ProcessSource::watch(queue, done.pid, done.pidfd.release(), [&](int status) { ended.set_value(status); });
  auto status = ended.get_future();
  ASSERT_EQ(status.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ProgramEnd::fromWaitStatus(status.get()).exitStatus, 7);

  // A program still running when its queue goes: the wait is dropped with the queue.
  pelago::StartedProgram running = pelago::startProgram(shell("exec sleep 30"));
  std::atomic<bool> called{false};
  Dispatch::ProcessSource::watch(queue, running.pid, running.pidfd.release(), [&](int) { called = true; });
  // The test drops its reference before the kill, so the program is still running when the queue
  // is given up.
  queue.reset();
  kill(running.pid, SIGKILL);
  waitpid(running.pid, nullptr, 0);
  EXPECT_FALSE(called.load());
}

}  // namespace
