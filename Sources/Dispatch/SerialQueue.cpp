#include "Dispatch/SerialQueue.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <cassert>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Dispatch {

// Shared between the queue object and its thread, so that a queue destroyed from its own thread can
// let the thread finish on its own.
struct SerialQueue::State {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning = asio::make_work_guard(context);
  std::thread::id threadId;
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

SerialQueue::SerialQueue(std::string label, QualityOfService quality)
    : label_(std::move(label)), quality_(quality), state_(std::make_shared<State>()) {
  std::mutex started;
  std::condition_variable startedSignal;
  bool ready = false;
  thread_ = std::thread([state = state_, label = label_, quality, &started, &startedSignal, &ready] {
    nameCurrentThread(label);
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), niceValue(quality));
    {
      // Signalled under the lock: the constructor's locals die as soon as it sees `ready`.
      std::lock_guard lock(started);
      state->threadId = std::this_thread::get_id();
      ready = true;
      startedSignal.notify_one();
    }
    state->context.run();
  });
  std::unique_lock lock(started);
  startedSignal.wait(lock, [&] { return ready; });
}

SerialQueue::~SerialQueue() {
  state_->keepRunning.reset();
  state_->context.stop();
  if (isCurrent()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == state_->threadId; }

asio::io_context& SerialQueue::context() { return state_->context; }

void SerialQueue::async(Work work) {
  // The posted work may hold the queue's last reference and end it on the queue's thread before
  // post() has returned here (it signals the context's condition variable after the work is queued):
  // this reference keeps the context alive until then.
  const std::shared_ptr<State> state = state_;
  asio::post(state->context, std::move(work));
}

void SerialQueue::sync(const Work& work) {
  assert(!isCurrent() && "sync() on a queue's own thread would wait for itself");
  std::mutex doneMutex;
  std::condition_variable doneSignal;
  bool done = false;
  asio::post(state_->context, [&] {
    work();
    std::lock_guard lock(doneMutex);
    done = true;
    doneSignal.notify_one();
  });
  std::unique_lock lock(doneMutex);
  doneSignal.wait(lock, [&] { return done; });
}

std::shared_ptr<WorkItem> SerialQueue::after(Seconds delay, Work work) {
  auto item = std::make_shared<WorkItem>();
  auto timer = std::make_shared<asio::steady_timer>(state_->context);
  timer->expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(delay));
  timer->async_wait([timer, item, work = std::move(work)](const std::error_code&) {
    // The flag, not the error code, decides: a timer that expired before a cancel still completes
    // without an error.
    if (!item->isCancelled()) work();
  });
  return item;
}

void releaseWithoutJoining(std::shared_ptr<SerialQueue>& queue) {
  // The local reference outlives async(), so the queue is never destroyed under a post that is still
  // returning; should the final job be done by then, the queue is idle and ends here.
  const std::shared_ptr<SerialQueue> running = queue;
  running->async([last = std::move(queue)] {});
}

}  // namespace Dispatch
