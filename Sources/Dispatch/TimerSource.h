#pragma once
// A repeating timer whose handler runs on a serial queue, on the queue's clock.
//
// Contract: the first run is one interval after resume(), then every interval, re-armed from the
// previous deadline (so the period does not drift). The leeway is left to the scheduler. After
// cancel() returns the handler does not start again; cancel() may be called from any thread, and from
// the handler itself. The source keeps its queue alive until it is destroyed.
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
