// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keys marked while some work on them is under way, and waits for a key's work to end: a file's
// clipboard copy, which the decodes of the same file wait for, or a decode of a file, which another
// decode of it waits for instead of holding a second full-size picture.
//
// A Mark keeps its key marked for as long as it (or a copy of it) lives; a key may be marked several
// times at once. waitUntilFree() returns once no mark of the key lives; markWhenFree() waits so and
// then marks the key, as one step, so that the work it marks runs alone on that key.
//
// A Marks object outlives its marks (the ones of this program are never destroyed).
//
// Threads: any, also from several at once. The waits block the caller's thread: wait only where
// nothing the marked work waits for waits for the caller. Marks and waits meet under a
// standard-library mutex, so the thread sanitizer sees them.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace Dispatch {

template <typename Key>
class Marks {
 public:
  class Mark {
   private:
    friend class Marks;
    // For a key marked already: the mark unmarks it when its last copy goes.
    Mark(Marks& marks, Key key) : held_(std::make_shared<const Held>(marks, std::move(key))) {}

    struct Held {
      Held(Marks& owner, Key marked) : marks(owner), key(std::move(marked)) {}
      ~Held() { marks.unmark(key); }
      Held(const Held&) = delete;
      Held& operator=(const Held&) = delete;
      Marks& marks;
      const Key key;
    };
    std::shared_ptr<const Held> held_;
  };

  // Marks `key` at once.
  Mark mark(Key key) {
    const std::lock_guard hold(mutex_);
    marked_.insert(key);
    return Mark(*this, std::move(key));
  }

  // Waits until no mark of `key` lives, then marks it.
  Mark markWhenFree(Key key) {
    std::unique_lock hold(mutex_);
    unmarked_.wait(hold, [&] { return !marked_.contains(key); });
    marked_.insert(key);
    return Mark(*this, std::move(key));
  }

  void waitUntilFree(const Key& key) {
    std::unique_lock hold(mutex_);
    unmarked_.wait(hold, [&] { return !marked_.contains(key); });
  }

 private:
  void unmark(const Key& key) {
    {
      const std::lock_guard hold(mutex_);
      marked_.erase(marked_.find(key));
    }
    unmarked_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable unmarked_;
  std::multiset<Key> marked_;
};

}  // namespace Dispatch
