// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A repeating timer whose handler runs on a serial queue, on the queue's clock.
//
// Contract: the first run is one interval after resume(), then every interval, re-armed from the
// previous deadline (so the period does not drift). The leeway is left to the scheduler.
//
// Ownership, the rule of every event source here (DirectorySource's too): the owner holds the source
// alone (it is not copyable), and the source holds its queue, so the queue outlives it. The source
// owns what it waits on, here its next deadline on the queue, from resume() until its cancellation
// has run on the queue: there the source drops it, and its handler, itself. A timer needs no cancel
// handler, as nothing waits for its end. Destroying the source cancels it.
//
// Threads: the handler runs on the queue. cancel() may be called from any thread, the handler
// included; once it has returned the handler does not start again.
#include "Dispatch/SerialQueue.h"

#include <chrono>
#include <functional>
#include <memory>

namespace Dispatch {

class TimerSource {
 public:
  using Handler = std::function<void()>;

  TimerSource(std::shared_ptr<SerialQueue> queue, SerialQueue::Seconds interval,
              SerialQueue::Seconds leeway, Handler handler);
  ~TimerSource();
  TimerSource(const TimerSource&) = delete;
  TimerSource& operator=(const TimerSource&) = delete;

  void resume();
  void cancel();

 private:
  struct State;
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<State> state_;
};

}  // namespace Dispatch
