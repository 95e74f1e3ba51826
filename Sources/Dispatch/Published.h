// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The latest value one owner publishes, for readers on any thread: an immutable value handed over
// whole, so a reader never sees one half-written and never waits for the owner's work.
//
// Threads: publish() and latest() may be called from any thread; the hand-over is guarded by a
// standard-library mutex (visible to the thread sanitizer). A reader keeps the value it took for
// as long as it likes; a later publish() does not change it. A subscriber is told of each value on
// the publishing thread, after the hand-over and outside the lock, so it may read latest(); it must
// not wait for anything (post the news on, as Dispatch::bindPost does).
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace Dispatch {

template <typename T>
class Published {
 public:
  // None clears what was published.
  void publish(std::shared_ptr<const T> value) {
    std::function<void()> subscriber;
    {
      const std::lock_guard hold(mutex_);
      value_.swap(value);
      subscriber = subscriber_;
    }
    // The value replaced, if this was its last holder, is destroyed outside the lock.
    if (subscriber) subscriber();
  }
  // Replaces the one subscriber (empty: none).
  void subscribe(std::function<void()> subscriber) {
    const std::lock_guard hold(mutex_);
    subscriber_ = std::move(subscriber);
  }
  std::shared_ptr<const T> latest() const {
    const std::lock_guard hold(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
  std::function<void()> subscriber_;
};

}  // namespace Dispatch
