// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Background work run one at a time, with at most one more run asked for while it is in flight:
// however many requests arrive meanwhile, one further run serves them all. A generation number,
// raised by invalidate(), lets the owner recognise the results of runs begun before a change that
// makes them stale (it compares the generation a run carried with the current one).
//
// A value for one thread (the GUI thread, or the queue that owns the work): it keeps the books and
// calls `run` to start the work; the owner calls finished() on that same thread once the run has
// ended, whatever its outcome.
#include <cstdint>
#include <functional>
#include <utility>

namespace Dispatch {

class Coalesce {
 public:
  explicit Coalesce(std::function<void()> run) : run_(std::move(run)) {}
  Coalesce(const Coalesce&) = delete;
  Coalesce& operator=(const Coalesce&) = delete;

  // Starts a run now when none is in flight, else once the one in flight has finished.
  void request() {
    if (inFlight_) {
      requested_ = true;
      return;
    }
    inFlight_ = true;
    run_();
  }

  // The run in flight has ended; the one asked for meanwhile, if any, starts now.
  void finished() {
    inFlight_ = false;
    if (std::exchange(requested_, false)) request();
  }

  // The run asked for meanwhile is no longer needed (what it was for is served already).
  void withdraw() { requested_ = false; }

  bool inFlight() const { return inFlight_; }

  // Results of runs begun before this call are stale.
  void invalidate() { ++generation_; }
  std::int64_t generation() const { return generation_; }
  bool isCurrent(std::int64_t generation) const { return generation == generation_; }

 private:
  std::function<void()> run_;
  std::int64_t generation_ = 0;
  bool inFlight_ = false;
  bool requested_ = false;
};

}  // namespace Dispatch
