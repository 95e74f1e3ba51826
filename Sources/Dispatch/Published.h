// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The latest value one owner publishes, for readers on any thread: an immutable value handed over
// whole, so a reader never sees one half-written and never waits for the owner's work.
//
// Threads: publish() and latest() may be called from any thread; the hand-over is guarded by a
// standard-library mutex (visible to the thread sanitizer). A reader keeps the value it took for
// as long as it likes; a later publish() does not change it.
#include <memory>
#include <mutex>
#include <utility>

namespace Dispatch {

template <typename T>
class Published {
 public:
  // None clears what was published.
  void publish(std::shared_ptr<const T> value) {
    const std::lock_guard hold(mutex_);
    value_.swap(value);
    // The value replaced, if this was its last holder, is destroyed outside the lock.
  }
  std::shared_ptr<const T> latest() const {
    const std::lock_guard hold(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
};

}  // namespace Dispatch
