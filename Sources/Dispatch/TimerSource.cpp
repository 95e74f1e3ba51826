#include "Dispatch/TimerSource.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>

namespace Dispatch {

// Lives as long as a wait is pending on the queue; the timer itself is only touched on the queue.
struct TimerSource::State : std::enable_shared_from_this<TimerSource::State> {
  State(asio::io_context& context, SerialQueue::Seconds every, Handler work)
      : timer(context),
        interval(std::chrono::duration_cast<asio::steady_timer::duration>(every)),
        handler(std::move(work)) {}

  void arm(asio::steady_timer::time_point deadline) {
    timer.expires_at(deadline);
    timer.async_wait([self = shared_from_this()](const std::error_code&) {
      if (self->cancelled.load()) return;
      self->handler();
      if (!self->cancelled.load()) self->arm(self->timer.expiry() + self->interval);
    });
  }

  asio::steady_timer timer;
  asio::steady_timer::duration interval;
  Handler handler;
  std::atomic<bool> cancelled{false};
};

TimerSource::TimerSource(std::shared_ptr<SerialQueue> queue, SerialQueue::Seconds interval,
                         SerialQueue::Seconds /*leeway: the scheduler's*/, Handler handler)
    : queue_(std::move(queue)), state_(std::make_shared<State>(queue_->context(), interval, std::move(handler))) {}

TimerSource::~TimerSource() { cancel(); }

void TimerSource::resume() {
  queue_->async([state = state_, deadline = asio::steady_timer::clock_type::now() + state_->interval] {
    if (!state->cancelled.load()) state->arm(deadline);
  });
}

void TimerSource::cancel() {
  if (state_->cancelled.exchange(true)) return;
  // The flag keeps the handler from starting again; cancelling the wait on the queue releases it now
  // instead of at the next deadline.
  queue_->async([state = state_] { state->timer.cancel(); });
}

}  // namespace Dispatch
