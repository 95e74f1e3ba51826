// SPDX-License-Identifier: GPL-3.0-or-later
#include "ToolRun.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelago::shot {

namespace {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int stopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
// What a tool that is asked to end gets before it is killed.
constexpr auto terminationGrace = 1s;
// Limits what is kept for the result, not what is passed on to our standard error.
constexpr std::size_t keptErrors = 16 * 1024;

// The handler's whole world: async-signal-safe by being a pipe and an atomic.
int stopPipe[2] = {-1, -1};
std::atomic<int> firstStop{0};
struct sigaction previous[std::size(stopSignals)];

// The exchange succeeds only while firstStop is 0, so an interrupt followed by a terminate stays
// recorded as the interrupt. errno is restored because the interrupted code may be about to read
// it. A write that fails on a full pipe loses nothing: the pipe is readable already.
void noteStop(int signal) {
  int expected = 0;
  firstStop.compare_exchange_strong(expected, signal);
  const char byte = 1;
  const int saved = errno;
  [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);
  errno = saved;
}

// Rounds the remaining time up, so that poll does not report a timeout before the deadline: 0.4 ms
// left waits 1 ms. A deadline already past gives 0, which checks the descriptors without waiting.
int pollFor(pollfd* waits, nfds_t count, steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
  return poll(waits, count, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
}

// Ends the tool (terminate, then kill after the grace) and reaps it.
ProgramEnd endTool(const StartedProgram& tool) {
  syscall(SYS_pidfd_send_signal, tool.pidfd.get(), SIGTERM, nullptr, 0);
  pollfd ended{tool.pidfd.get(), POLLIN, 0};
  const auto deadline = steady_clock::now() + terminationGrace;
  int got = 0;
  // The pidfd becomes readable when the tool ends. The deadline is a fixed point in time, so
  // repeating after EINTR does not lengthen the grace.
  while ((got = pollFor(&ended, 1, deadline)) < 0 && errno == EINTR) {
  }
  if (got <= 0) syscall(SYS_pidfd_send_signal, tool.pidfd.get(), SIGKILL, nullptr, 0);
  int status = 0;
  while (waitpid(tool.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ProgramEnd::fromWaitStatus(status);
}

// Reads what is there, a few buffers at most (a tool printing without end keeps the pipe full); keeps
// the first limit + 1 bytes, which is enough to know it said too much. False at the end of the stream.
bool readAvailable(int descriptor, std::string& into, std::size_t limit, bool passOnToStandardError) {
  char buffer[65536];
  // At most 16 reads of 64 KiB, 1 MiB in all, before control returns to runTool's loop, which can
  // then check the limit, the stop signal and the time.
  for (int reads = 0; reads < 16; ++reads) {
    const ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // EAGAIN means empty but still open, which needs the O_NONBLOCK that runTool sets; on a
    // blocking pipe this loop would hang. Other errors count as the end of the stream.
    if (got < 0) return errno == EAGAIN;
    if (got == 0) return false;
    const auto length = static_cast<std::size_t>(got);
    if (passOnToStandardError) {
      for (std::size_t done = 0; done < length;) {
        const ssize_t put = write(STDERR_FILENO, buffer + done, length - done);
        if (put <= 0 && errno != EINTR) break;
        if (put > 0) done += static_cast<std::size_t>(put);
      }
    }
    // With limit 10 and 8 bytes kept, a read of 5 adds min(5, 11 - 8) = 3, making 11, which
    // runTool sees as over the limit. The inner min keeps the unsigned subtraction from wrapping
    // round.
    into.append(buffer, std::min(length, limit + 1 - std::min(into.size(), limit + 1)));
  }
  return true;
}

}  // namespace

StopSignals::StopSignals() {
  // Non-blocking, so that the handler can never get stuck in its write. The pipe and the saved
  // actions are shared by the whole process, so only one StopSignals may exist at a time.
  if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the default actions stay: no clean-up, but no hang
  struct sigaction action {};
  action.sa_handler = noteStop;
  sigemptyset(&action.sa_mask);
  // Restarts interrupted calls such as read and waitpid; poll still returns EINTR, which is why
  // the poll loops handle it.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(stopSignals); ++i) sigaction(stopSignals[i], &action, &previous[i]);
}

StopSignals::~StopSignals() {
  if (stopPipe[0] < 0) return;
  // The old actions return before the pipe closes, or a late signal would have the handler write
  // to a closed descriptor.
  for (std::size_t i = 0; i < std::size(stopSignals); ++i) sigaction(stopSignals[i], &previous[i], nullptr);
  close(stopPipe[0]);
  close(stopPipe[1]);
  stopPipe[0] = stopPipe[1] = -1;
}

int StopSignals::descriptor() const { return stopPipe[0]; }

int StopSignals::received() const { return firstStop.load(); }

// Call only when received() is not 0. Unblocking matters because a blocked signal would merely
// stay pending after raise(). Should the process survive the raise, it exits with the shell's
// convention, such as 143 for SIGTERM (128 + 15).
void StopSignals::endAsAsked() const {
  const int signal = received();
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);
}

std::string RunResult::description(const std::string& tool) const {
  switch (how) {
    case How::ended:
      return tool + " " + end.description();
    case How::timedOut:
      return tool + " did not finish in time and was ended";
    case How::stopped:
      return tool + " was ended as pelago-shot was stopped";
    case How::tooMuchOutput:
      return tool + " printed more than expected and was ended";
  }
  return tool;
}

Result<RunResult> runTool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          bool readOutput, RunBounds bounds, const StopSignals& stop) {
  StartedProgram tool;
  try {
    tool = startProgram({.program = program,
                         .arguments = arguments,
                         .input = Stream::inherited,
                         .output = readOutput ? Stream::pipe : Stream::standardError,
                         .errors = Stream::pipe});
  } catch (const Error& error) {
    return error;  // the caller goes on without this tool
  }
  for (const OwnedDescriptor* stream : {&tool.output, &tool.errors}) {
    if (*stream) fcntl(stream->get(), F_SETFL, O_NONBLOCK);
  }
  RunResult result;
  const auto deadline = steady_clock::now() + bounds.time;
  bool outputOpen = static_cast<bool>(tool.output);
  bool errorsOpen = static_cast<bool>(tool.errors);
  for (;;) {
    // poll skips negative descriptors and clears their revents. A stream at its end is therefore
    // set to -1; left in, its hang-up would wake the loop without pause.
    pollfd waits[] = {{tool.pidfd.get(), POLLIN, 0},
                      {stop.descriptor(), POLLIN, 0},
                      {outputOpen ? tool.output.get() : -1, POLLIN, 0},
                      {errorsOpen ? tool.errors.get() : -1, POLLIN, 0}};
    const int got = pollFor(waits, std::size(waits), deadline);
    // revents say nothing after a failed poll, so the round starts afresh; a stop signal then
    // shows up through its pipe.
    if (got < 0 && errno == EINTR) continue;
    if (waits[2].revents != 0) outputOpen = readAvailable(tool.output.get(), result.output, bounds.outputLimit, false);
    if (waits[3].revents != 0) errorsOpen = readAvailable(tool.errors.get(), result.errors, keptErrors, true);
    // The order decides when several things happen at once: too much output comes before a stop,
    // and a stop before the tool's own end, so a tool that ended by the same terminal interrupt is
    // reported as stopped.
    if (result.output.size() > bounds.outputLimit) {
      result.how = RunResult::How::tooMuchOutput;
    } else if (waits[1].revents != 0 || stop.received() != 0) {
      result.how = RunResult::How::stopped;
    } else if (got == 0) {
      result.how = RunResult::How::timedOut;
    } else if (waits[0].revents != 0) {
      int status = 0;
      while (waitpid(tool.pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.end = ProgramEnd::fromWaitStatus(status);
      // What it wrote just before it ended; a descendant that keeps the pipes is not waited for.
      if (outputOpen) readAvailable(tool.output.get(), result.output, bounds.outputLimit, false);
      if (errorsOpen) readAvailable(tool.errors.get(), result.errors, keptErrors, true);
      if (result.output.size() > bounds.outputLimit) result.how = RunResult::How::tooMuchOutput;
      return result;
    } else {
      // Only a stream had something to say; the tool is still running within its bounds.
      continue;
    }
    // Reached for the three early ends alone; a tool that ended by itself was reaped above and
    // must not be waited for twice.
    result.end = endTool(tool);
    return result;
  }
}

}  // namespace pelago::shot
