// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A trailing debounce with a ceiling: every request moves the work to its delay after that request,
// but never later than the ceiling after the first request the work will serve, so that a steady
// stream of requests (a program writing a file every 100 ms) cannot put the work off for ever.
//
// A value for one thread (the queue or the GUI thread that schedules the work); it only computes
// waits, the caller arms its own timer with them.
#include "Dispatch/Clock.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace Dispatch {

class Debounce {
 public:
  using Duration = std::chrono::steady_clock::duration;

  explicit Debounce(Duration ceiling) : ceiling_(ceiling) {}

  // How long to wait from `now` for a request that asks for `delay`; a queue's work passes the
  // queue's time.
  Duration waitFor(Duration delay, TimePoint now = std::chrono::steady_clock::now()) {
    if (!firstRequest_) firstRequest_ = now;
    return std::clamp(*firstRequest_ + ceiling_ - now, Duration::zero(), delay);
  }

  // The work has begun: it serves every request so far, and the next one waits afresh.
  void served() { firstRequest_.reset(); }

 private:
  Duration ceiling_;
  std::optional<TimePoint> firstRequest_;
};

}  // namespace Dispatch
