// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dispatch/SerialQueue.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <cassert>
#include <condition_variable>
#include <cstdio>
#include <new>
#include <system_error>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Dispatch {

// Shared between the queue object and its thread, so that a queue destroyed from its own thread can
// let the thread finish on its own.
namespace {

// Held by work submitted to a queue with a clock: tells the clock when the work has run or has been
// dropped unrun, whichever comes first.
class CountedWork {
 public:
  explicit CountedWork(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) { clock_->workQueued(); }
  CountedWork(CountedWork&& other) noexcept = default;
  CountedWork(const CountedWork&) = delete;
  CountedWork& operator=(const CountedWork&) = delete;
  CountedWork& operator=(CountedWork&&) = delete;
  ~CountedWork() {
    if (clock_) clock_->workFinished();
  }

 private:
  std::shared_ptr<Clock> clock_;
};

}  // namespace

struct SerialQueue::State {
  explicit State(std::shared_ptr<Clock> queueClock) : clock(std::move(queueClock)) {}

  template <typename Handler>
  void post(Handler handler) {
    if (!clock) {
      asio::post(context, std::move(handler));
      return;
    }
    // Asio destroys a handler right after it has run, and drops the ones a stopped queue never runs.
    asio::post(context, [handler = std::move(handler), counted = CountedWork(clock)]() mutable { handler(); });
  }

  const std::shared_ptr<Clock> clock;
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning = asio::make_work_guard(context);
  std::atomic<pthread_t> thread{};  // set by the thread itself before the constructor returns
};

namespace {

int niceValue(QualityOfService quality) {
  // Raising a thread above the default needs privileges, so user-initiated and standard share the
  // default and utility work yields to both.
  return quality == QualityOfService::utility ? 10 : 0;
}

void nameCurrentThread(const std::string& label) {
  // Linux allows 15 bytes plus the terminator.
  pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
}

}  // namespace

// What the queue's thread starts with, on the constructor's stack until the thread is ready.
struct SerialQueue::ThreadStart {
  std::shared_ptr<State> state;
  std::string label;
  QualityOfService quality;
  std::mutex started;
  std::condition_variable startedSignal;
  bool ready = false;
};

namespace {

void runUntilStopped(asio::io_context& context, const std::string& label) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::bad_alloc&) {
      // Out of memory in work that did not catch it: that work is lost, not the process.
      std::fprintf(stderr, "%s: a piece of work ran out of memory and was dropped\n", label.c_str());
    }
  }
}

}  // namespace

SerialQueue::SerialQueue(std::string label, QualityOfService quality, std::shared_ptr<Clock> clock)
    : label_(std::move(label)), quality_(quality), state_(std::make_shared<State>(std::move(clock))) {
  ThreadStart start;
  start.state = state_;
  start.label = label_;
  start.quality = quality;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stackBytes);
  const int failed = pthread_create(
      &thread_, &attributes,
      [](void* argument) -> void* {
        auto& starting = *static_cast<ThreadStart*>(argument);
        const std::shared_ptr<State> state = starting.state;
        const std::string name = starting.label;
        nameCurrentThread(name);
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), niceValue(starting.quality));
        {
          // Signalled under the lock: the constructor's locals die as soon as it sees `ready`.
          std::lock_guard lock(starting.started);
          state->thread.store(pthread_self());
          starting.ready = true;
          starting.startedSignal.notify_one();
        }
        runUntilStopped(state->context, name);
        return nullptr;
      },
      &start);
  pthread_attr_destroy(&attributes);
  if (failed != 0) throw std::system_error(failed, std::generic_category(), "cannot start the queue " + label_);
  std::unique_lock lock(start.started);
  start.startedSignal.wait(lock, [&] { return start.ready; });
}

SerialQueue::~SerialQueue() {
  state_->keepRunning.reset();
  state_->context.stop();
  if (isCurrent()) {
    pthread_detach(thread_);
  } else {
    pthread_join(thread_, nullptr);
  }
}

bool SerialQueue::isCurrent() const { return pthread_equal(pthread_self(), state_->thread.load()) != 0; }

asio::io_context& SerialQueue::context() { return state_->context; }

const std::shared_ptr<Clock>& SerialQueue::clock() const { return state_->clock; }

TimePoint SerialQueue::now() const { return state_->clock ? state_->clock->now() : std::chrono::steady_clock::now(); }

std::chrono::system_clock::time_point SerialQueue::wallNow() const {
  return state_->clock ? state_->clock->wallNow() : std::chrono::system_clock::now();
}

void SerialQueue::async(Work work) {
  // The posted work may hold the queue's last reference and end it on the queue's thread before
  // post() has returned here (it signals the context's condition variable after the work is queued):
  // this reference keeps the context alive until then.
  const std::shared_ptr<State> state = state_;
  state->post(std::move(work));
}

void SerialQueue::sync(const Work& work) {
  assert(!isCurrent() && "sync() on a queue's own thread would wait for itself");
  std::mutex doneMutex;
  std::condition_variable doneSignal;
  bool done = false;
  state_->post([&] {
    work();
    std::lock_guard lock(doneMutex);
    done = true;
    doneSignal.notify_one();
  });
  std::unique_lock lock(doneMutex);
  doneSignal.wait(lock, [&] { return done; });
}

std::shared_ptr<WorkItem> SerialQueue::after(Seconds delay, Work work) {
  return at(now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay), std::move(work));
}

std::shared_ptr<WorkItem> SerialQueue::at(TimePoint deadline, Work work) {
  auto item = std::make_shared<WorkItem>();
  // The flag, not the timer's error code, decides: a timer that expired before a cancel still
  // completes without an error.
  auto due = [item, work = std::move(work)] {
    if (!item->isCancelled()) work();
  };
  if (state_->clock) {
    // Weak: the clock may hold this until after the queue has gone.
    state_->clock->schedule(deadline, [weak = std::weak_ptr<State>(state_), due = std::move(due)]() mutable {
      if (auto state = weak.lock()) state->post(std::move(due));
    });
  } else {
    auto timer = std::make_shared<asio::steady_timer>(state_->context, deadline);
    timer->async_wait([timer, due = std::move(due)](const std::error_code&) { due(); });
  }
  return item;
}

void releaseSoon(std::shared_ptr<SerialQueue>& queue) {
  // The local reference outlives async(), so the queue is never destroyed under a post that is still
  // returning; should the final job be done by then, the queue is idle and ends here.
  const std::shared_ptr<SerialQueue> running = queue;
  running->async([last = std::move(queue)] {});
}

}  // namespace Dispatch
