// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dispatch/TimerSource.h"

#include <atomic>

namespace Dispatch {

// Held by the pending run; its fields other than the flag are only touched on the queue.
struct TimerSource::State : std::enable_shared_from_this<TimerSource::State> {
  State(const std::shared_ptr<SerialQueue>& owner, SerialQueue::Seconds every, Handler work)
      : queue(owner),
        interval(std::chrono::duration_cast<std::chrono::steady_clock::duration>(every)),
        handler(std::move(work)) {}

  void arm(TimePoint deadline) {
    const std::shared_ptr<SerialQueue> owner = queue.lock();
    if (!owner) return;
    pending = owner->at(deadline, [self = shared_from_this(), deadline] {
      if (self->cancelled.load()) return;
      self->handler();
      if (!self->cancelled.load()) self->arm(deadline + self->interval);
    });
  }

  // Weak: the pending run lives on the queue and holds this state.
  std::weak_ptr<SerialQueue> queue;
  std::chrono::steady_clock::duration interval;
  Handler handler;
  std::shared_ptr<WorkItem> pending;
  std::atomic<bool> cancelled{false};
};

TimerSource::TimerSource(std::shared_ptr<SerialQueue> queue, SerialQueue::Seconds interval,
                         SerialQueue::Seconds /*leeway: the scheduler's*/, Handler handler)
    : queue_(std::move(queue)), state_(std::make_shared<State>(queue_, interval, std::move(handler))) {}

TimerSource::~TimerSource() { cancel(); }

void TimerSource::resume() {
  queue_->async([state = state_, deadline = queue_->now() + state_->interval] {
    if (!state->cancelled.load()) state->arm(deadline);
  });
}

void TimerSource::cancel() {
  if (state_->cancelled.exchange(true)) return;
  // The flag keeps the handler from starting again; the cancelled item keeps a run that is already
  // due from starting it.
  queue_->async([state = state_] {
    if (state->pending) state->pending->cancel();
    state->pending = nullptr;
    state->handler = nullptr;
  });
}

}  // namespace Dispatch
