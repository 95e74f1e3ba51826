// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The end of a child process, delivered on a serial queue: its pidfd waited for on the queue, the
// child reaped there, its wait status handed to the handler.
//
// Ownership, as DirectorySource's: the owner holds the source alone, the source holds its queue and
// owns the pidfd until its cancellation has run on the queue. watch() makes a source that owns
// itself, for programs started and left to run (a file manager): it lives until the child has ended
// and its handler has run, or until the queue goes, whichever is first.
//
// Threads: the handler runs once, on the queue, after the child has been reaped. cancel() may be
// called from any thread, the handler included; once it has returned the handler does not start. A
// child whose source was cancelled before it ended is not reaped by the source.
#include "Dispatch/SerialQueue.h"

#include <functional>
#include <memory>
#include <sys/types.h>

namespace Dispatch {

class ProcessSource {
 public:
  // The status waitpid() reported.
  using EndHandler = std::function<void(int waitStatus)>;

  // Takes over `pidfd` (pidfd_open of `pid`, a child of this process that nobody else waits for);
  // nothing is delivered before resume().
  ProcessSource(std::shared_ptr<SerialQueue> queue, pid_t pid, int pidfd, EndHandler onEnd);
  ~ProcessSource();
  ProcessSource(const ProcessSource&) = delete;
  ProcessSource& operator=(const ProcessSource&) = delete;

  void resume();
  void cancel();

  // A resumed source that owns itself.
  static void watch(std::shared_ptr<SerialQueue> queue, pid_t pid, int pidfd, EndHandler onEnd);

 private:
  struct State;
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<State> state_;
};

}  // namespace Dispatch
