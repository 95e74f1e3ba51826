#pragma once
// A trailing debounce with a ceiling: every request moves the work to its delay after that request,
// but never later than the ceiling after the first request the work will serve, so that a steady
// stream of requests (a program writing a file every 100 ms) cannot put the work off for ever.
//
// A value for one thread (the queue or the GUI thread that schedules the work); it only computes
// waits, the caller arms its own timer with them.
#include <algorithm>
#include <chrono>
#include <optional>

namespace Dispatch {

class Debounce {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Debounce(Clock::duration ceiling) : ceiling_(ceiling) {}

  // How long to wait from `now` for a request that asks for `delay`; a queue's work passes the
  // queue's time.
  Clock::duration waitFor(Clock::duration delay, Clock::time_point now = Clock::now()) {
    if (!firstRequest_) firstRequest_ = now;
    return std::clamp(*firstRequest_ + ceiling_ - now, Clock::duration::zero(), delay);
  }

  // The work has begun: it serves every request so far, and the next one waits afresh.
  void served() { firstRequest_.reset(); }

 private:
  Clock::duration ceiling_;
  std::optional<Clock::time_point> firstRequest_;
};

}  // namespace Dispatch
