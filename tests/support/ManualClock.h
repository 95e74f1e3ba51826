// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A clock the test moves forward, for queues made with it (and the queues their owners make).
//
// Time stands still until advance(). advance() fires what falls due in deadline order (equal
// deadlines in the order they were scheduled), each at its own deadline, and lets every piece of
// work on this clock's queues finish, including what that work submits in turn, before the next
// fires and before it returns. So after advance() returns, whatever the elapsed time was going to
// cause has happened, and a check that nothing happened is as good as one that something did.
//
// What the clock cannot know about: handlers of event sources that wait on a descriptor (a folder's
// events) run when the kernel delivers, not as counted work. A test that wants a delay measured from
// such an event waits until the event has been handled (a callback it can see) before it advances.
//
// Threads: advance() and settle() from the test's own thread, never from one of the clock's queues.
// The members of Dispatch::Clock from any thread.
#include "Dispatch/Clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace testing_support {

class ManualClock final : public Dispatch::Clock {
 public:
  Dispatch::TimePoint now() const override;
  // The real-time clock as it reads at construction, moved on with now() and by every
  // stepWallClock() so far.
  std::chrono::system_clock::time_point wallNow() const override;
  void schedule(Dispatch::TimePoint deadline, std::function<void()> fire) override;
  void workQueued() override;
  void workFinished() override;

  void advance(std::chrono::duration<double> duration);
  // Returns once no queue of this clock has work submitted and not yet finished (a test failure if
  // that takes longer than a few seconds: something waits for the test's thread).
  void settle();
  // Sets the real-time clock this clock reports forward (or back, when negative) by `step`, as an
  // NTP correction does, while now() stays where it is.
  void stepWallClock(std::chrono::system_clock::duration step);

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  Dispatch::TimePoint now_{};
  std::uint64_t scheduled_ = 0;
  std::map<std::pair<Dispatch::TimePoint, std::uint64_t>, std::function<void()>> due_;
  long unfinished_ = 0;
  const std::chrono::system_clock::time_point wallAtStart_ = std::chrono::system_clock::now();
  std::chrono::system_clock::duration wallStep_{0};
};

}  // namespace testing_support
