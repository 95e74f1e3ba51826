// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The time a queue's delayed work and timers wait for.
//
// A queue made without a clock waits on the steady clock with Asio timers: that is the program's
// path. A queue made with a Clock takes its time from it instead: after(), at() and TimerSource
// hand their deadlines to schedule(), and the queue reports every piece of work it is given
// (workQueued() when it is submitted, workFinished() once it has run or been dropped), so that a
// clock moved forward by a test can tell when everything it set off has finished. Owners that make
// queues of their own pass their clock on, so that a whole pipeline runs on one clock.
//
// The real-time clock is read through the same seam (wallNow()): its steps against the steady
// clock are what an owner notices when the wall clock is set back.
//
// Threads: every member may be called from any thread, and from the queues' threads.
#include <chrono>
#include <functional>

namespace Dispatch {

using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;

  virtual TimePoint now() const = 0;
  // The real-time clock, read on the same seam, so that a test can step it against now().
  virtual std::chrono::system_clock::time_point wallNow() const { return std::chrono::system_clock::now(); }
  // Calls `fire` once, without holding a lock of the caller, when the clock reaches `deadline`; it
  // posts the due work to its queue. A clock that is destroyed first drops `fire` without calling it.
  virtual void schedule(TimePoint deadline, std::function<void()> fire) = 0;
  virtual void workQueued() = 0;
  virtual void workFinished() = 0;
};

}  // namespace Dispatch
