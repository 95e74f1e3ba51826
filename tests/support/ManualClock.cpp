// SPDX-License-Identifier: GPL-3.0-or-later
#include "ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace testing_support {

// Simulated time, the callbacks waiting for it, the count of unfinished work and the wall-clock
// offset share one mutex. advance() alternates between settle(), which waits for the count to
// reach zero, and firing the earliest due callback, so work that schedules more is seen before
// time moves on.
Dispatch::TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::schedule(Dispatch::TimePoint deadline, std::function<void()> fire) {
  std::lock_guard lock(mutex_);
  // The running number keeps keys unique, so callbacks with equal deadlines are all kept and sort
  // in the order they came.
  due_.emplace(std::pair(deadline, scheduled_++), std::move(fire));
}

void ManualClock::workQueued() {
  std::lock_guard lock(mutex_);
  ++unfinished_;
}

void ManualClock::workFinished() {
  std::lock_guard lock(mutex_);
  if (--unfinished_ == 0) idle_.notify_all();
}

void ManualClock::advance(std::chrono::duration<double> duration) {
  const Dispatch::TimePoint target = now() + std::chrono::duration_cast<Dispatch::TimePoint::duration>(duration);
  for (;;) {
    // What is already submitted may schedule more before this looks.
    settle();
    std::function<void()> fire;
    {
      std::lock_guard lock(mutex_);
      if (due_.empty() || due_.begin()->first.first > target) {
        now_ = target;
        return;
      }
      auto next = due_.extract(due_.begin());
      // A deadline already past must not turn time back: at 5 s, a callback due at 3 s fires with
      // now_ still 5 s.
      now_ = std::max(now_, next.key().first);
      fire = std::move(next.mapped());
    }
    // Runs with the mutex released, because the callback may call schedule() or workQueued(),
    // which lock it.
    fire();
  }
}

void ManualClock::settle() {
  std::unique_lock lock(mutex_);
  if (!idle_.wait_for(lock, std::chrono::seconds(10), [this] { return unfinished_ == 0; })) {
    ADD_FAILURE() << "work on the clock's queues did not finish within 10 s";
  }
}

std::chrono::system_clock::time_point ManualClock::wallNow() const {
  std::lock_guard lock(mutex_);
  return wallAtStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_.time_since_epoch()) +
         wallStep_;
}

void ManualClock::stepWallClock(std::chrono::system_clock::duration step) {
  std::lock_guard lock(mutex_);
  wallStep_ += step;
}

}  // namespace testing_support
