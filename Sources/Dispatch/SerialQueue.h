// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Serial work queues: one thread running one Asio io_context each.
//
// Each thread has a stack of stackBytes (a tenth of the system's usual 8 MB: the work of our queues
// keeps its large data on the heap), so that the program's address space stays small enough to run
// under a limit on it (ulimit -v). Work that throws std::bad_alloc out of the queue's loop has
// failed; the queue says so on standard error and goes on with the next item (work that can fail
// that way catches it itself and reports the failure as its own).
//
// Contract
// - Work posted with async() runs on the queue's thread, one item at a time, in submission order.
// - sync() posts and waits; calling it from the queue's own thread would wait on itself and is a
//   programming error (asserted).
// - after() runs work once a delay has passed, at() once a deadline is reached, unless the returned
//   WorkItem was cancelled before the work began. Work that has begun always finishes. Delays are
//   measured on the queue's clock: the steady clock, or the Clock the queue was made with (tests).
// - Destruction stops the queue: work that has not started is dropped (destroyed without running).
//   From another thread the destructor waits for the item that is running; when the last owner is
//   work running on the queue itself, the destructor detaches instead, and the thread ends after
//   that item returns.
// - Objects bound to context() (timers, descriptors) must be destroyed before the queue.
#include "Dispatch/Clock.h"

#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <pthread.h>
#include <string>

namespace Dispatch {

enum class QualityOfService {
  userInitiated,  // work the user waits for
  standard,       // the default
  utility,        // background work that may run late (a higher nice value)
};

class WorkItem;

class SerialQueue {
 public:
  using Work = std::function<void()>;
  using Seconds = std::chrono::duration<double>;

  static constexpr std::size_t stackBytes = 1 << 20;

  // Without a clock (the program's case) delayed work waits on the steady clock.
  explicit SerialQueue(std::string label, QualityOfService quality = QualityOfService::standard,
                       std::shared_ptr<Clock> clock = nullptr);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }
  QualityOfService quality() const { return quality_; }
  // The clock the queue was made with (none: the steady clock), for the queues its owner makes.
  const std::shared_ptr<Clock>& clock() const;
  TimePoint now() const;
  // The real-time clock, from the queue's Clock when it has one.
  std::chrono::system_clock::time_point wallNow() const;

  void async(Work work);
  void sync(const Work& work);
  std::shared_ptr<WorkItem> after(Seconds delay, Work work);
  std::shared_ptr<WorkItem> at(TimePoint deadline, Work work);

  // True on the queue's own thread.
  bool isCurrent() const;

  // For event sources that wait on this queue. Only touch the objects bound to it on the queue.
  asio::io_context& context();

 private:
  struct State;
  struct ThreadStart;
  std::string label_;
  QualityOfService quality_;
  std::shared_ptr<State> state_;
  pthread_t thread_;
};

// Lets go of `queue` without waiting for the work in hand, for an owner's destructor on any thread
// (also the queue's own): its reference goes to a final job, so the queue's thread ends by itself
// once that work is done (and at once when the queue is idle). Work not yet begun still runs first;
// work bound to the owner (Post.h) finds it gone and does nothing. `queue` is empty afterwards.
void releaseSoon(std::shared_ptr<SerialQueue>& queue);

// A delayed piece of work with a cancelled flag of its own: Asio runs the handler of a timer that had
// already expired at the moment of a cancel, so the flag, checked when the work is due, is what keeps a
// cancelled item from starting. Thread-safe.
class WorkItem {
 public:
  void cancel() { cancelled_.store(true); }
  bool isCancelled() const { return cancelled_.load(); }

 private:
  friend class SerialQueue;
  std::atomic<bool> cancelled_{false};
};

}  // namespace Dispatch
