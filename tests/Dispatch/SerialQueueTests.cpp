// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dispatch/MainQueue.h"
#include "Dispatch/SerialQueue.h"
#include "Dispatch/TimerSource.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <semaphore>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Dispatch::SerialQueue;
using testing_support::waitUntil;

namespace {

// Asks from inside the queue, since pthread_self() means the calling thread. The sync keeps `name`
// alive while the lambda writes to it.
std::string threadNameOn(SerialQueue& queue) {
  std::string name;
  queue.sync([&] {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
  });
  return name;
}

}  // namespace

TEST(SerialQueue, RunsWorkOneAtATimeInSubmissionOrder) {
  SerialQueue queue("Pelago.test");
  std::vector<int> order;  // only touched on the queue, then read after sync
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 200; ++i) {
    queue.async([&, i] {
      // fetch_add returns the value from before, so an item running alone sees 0, and one that
      // starts while another is inside sees 1 and reports the overlap.
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
  queue.sync([] {});
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, SyncWaitsForTheWorkAndRunsOnTheQueue) {
  SerialQueue queue("Pelago.test");
  bool ran = false;
  bool onQueue = false;
  queue.sync([&] {
    // The pause exposes a sync that returns too early: `ran` would still be false when the test
    // reads it.
    std::this_thread::sleep_for(50ms);
    onQueue = queue.isCurrent();
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, LongLabelsStillNameTheirThreads) {
  SerialQueue queue("Pelago.binThumbnails", Dispatch::QualityOfService::utility);
  EXPECT_EQ(queue.label(), "Pelago.binThumbnails");
  // Linux allows a thread name 15 characters besides the terminator, and pthread_setname_np
  // refuses a longer one. The label has 20, so its first 15 are expected; "Pelago.monitor" has 14
  // and stays whole.
  EXPECT_EQ(threadNameOn(queue), "Pelago.binThumb");
  SerialQueue shortQueue("Pelago.monitor");
  EXPECT_EQ(threadNameOn(shortQueue), "Pelago.monitor");
}

TEST(SerialQueue, DelayedWorkRunsAfterItsDelayAndNotBefore) {
  SerialQueue queue("Pelago.test");
  // Taken before the item is scheduled, so the time measured cannot come out shorter than the
  // actual delay.
  const auto start = std::chrono::steady_clock::now();
  std::binary_semaphore done(0);
  std::chrono::steady_clock::duration ranAfter{};
  auto item = queue.after(150ms, [&] {
    ranAfter = std::chrono::steady_clock::now() - start;
    done.release();
  });
  ASSERT_TRUE(done.try_acquire_for(5s));
  // Only a lower bound is checked, because how late the item runs depends on the machine's load.
  // The semaphore orders the write of ranAfter before this read.
  EXPECT_GE(ranAfter, 150ms);
}

TEST(SerialQueue, CancelledItemThatHasNotStartedNeverRuns) {
  SerialQueue queue("Pelago.test");
  std::atomic<bool> ran{false};
  auto item = queue.after(50ms, [&] { ran = true; });
  item->cancel();
  // Four times the delay, so an item that escaped the cancel would have come due; the sync then
  // waits for it in case it is still running.
  std::this_thread::sleep_for(200ms);
  queue.sync([] {});
  EXPECT_FALSE(ran);
}

TEST(SerialQueue, CancelAfterTheTimerExpiredButBeforeTheItemStartedStillPreventsIt) {
  SerialQueue queue("Pelago.test");
  std::binary_semaphore blockerStarted(0);
  std::binary_semaphore release(0);
  std::atomic<bool> ran{false};
  // Keep the queue busy past the item's deadline, so its timer has expired when it is cancelled.
  queue.async([&] {
    blockerStarted.release();
    release.acquire();
  });
  ASSERT_TRUE(blockerStarted.try_acquire_for(5s));
  auto item = queue.after(10ms, [&] { ran = true; });
  // The 10 ms deadline passes during this sleep while the blocker holds the queue, so the item is
  // due but cannot have begun. The cancel has to come before the release, or the item might start
  // first.
  std::this_thread::sleep_for(100ms);
  item->cancel();
  release.release();
  queue.sync([] {});
  EXPECT_FALSE(ran);
}

TEST(SerialQueue, ItemThatHasBegunFinishesDespiteCancel) {
  SerialQueue queue("Pelago.test");
  std::binary_semaphore started(0);
  std::atomic<bool> finished{false};
  auto item = queue.after(10ms, [&] {
    started.release();
    std::this_thread::sleep_for(100ms);
    finished = true;
  });
  ASSERT_TRUE(started.try_acquire_for(5s));
  // The item is in its 100 ms sleep by now. The cancel must not cut it short, and the sync waits
  // for the rest of it before `finished` is read.
  item->cancel();
  queue.sync([] {});
  EXPECT_TRUE(finished);
}

TEST(SerialQueue, QueueWhoseLastOwnerIsItsOwnWorkIsDestroyedWithoutJoiningItself) {
  const int threadsBefore = testing_support::threadCount();
  std::binary_semaphore ownerGone(0);
  std::binary_semaphore destroyed(0);
  auto queue = std::make_shared<SerialQueue>("Pelago.watcher");
  // The work holds an owner of the very queue it runs on; `mutable` is needed because resetting
  // the captured pointer changes it.
  queue->async([last = queue, &ownerGone, &destroyed]() mutable {
    ownerGone.acquire();
    last.reset();  // the queue's destructor runs here, on the queue's own thread
    destroyed.release();
  });
  // The test gives up its owner before it lets the work go on. The other way round, last.reset()
  // might not be the last release and the destructor would run on this thread.
  queue.reset();
  ownerGone.release();
  ASSERT_TRUE(destroyed.try_acquire_for(5s));
  // Polled, because the queue's thread still has to wind down after it has signalled `destroyed`.
  EXPECT_TRUE(waitUntil([&] { return testing_support::threadCount() == threadsBefore; }));
}

TEST(SerialQueue, ReleaseSoonReturnsAtOnceAndTheQueueEndsAfterTheWorkInHand) {
  const int threadsBefore = testing_support::threadCount();
  auto queue = std::make_shared<SerialQueue>("Pelago.metrics");
  std::binary_semaphore started(0);
  std::binary_semaphore finish(0);
  std::atomic<int> ran{0};
  queue->async([&] {
    started.release();
    finish.acquire();
    ++ran;
  });
  queue->async([&] { ++ran; });  // not begun yet: still runs
  ASSERT_TRUE(started.try_acquire_for(5s));
  Dispatch::releaseSoon(queue);  // would wait for ever if it joined the running work
  // releaseSoon() empties the pointer it is given, so the caller cannot use the queue through it
  // afterwards.
  EXPECT_EQ(queue, nullptr);
  finish.release();
  EXPECT_TRUE(waitUntil([&] { return testing_support::threadCount() == threadsBefore; }));
  // One for the item that was running and one for the item still waiting at the release.
  EXPECT_EQ(ran.load(), 2);
}

TEST(SerialQueue, DestructionDropsWorkNotStartedAndLeavesNoThread) {
  const int threadsBefore = testing_support::threadCount();
  std::atomic<int> ran{0};
  {
    SerialQueue queue("Pelago.test");
    queue.async([&] {
      std::this_thread::sleep_for(50ms);
      ++ran;
    });
    for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
    auto item = queue.after(10s, [&] { ++ran; });
    std::this_thread::sleep_for(10ms);
  }
  // The sleeping item and the ten short ones make 11, and the item due after 10 s would make 12.
  // How many of the short ones run is left open.
  EXPECT_LE(ran.load(), 11);
  // Compared at once, not polled: unlike releaseSoon(), the destructor must have ended the thread
  // when the scope closes.
  EXPECT_EQ(testing_support::threadCount(), threadsBefore);
}

TEST(TimerSource, RepeatsFromItsFirstDeadlineUntilCancelled) {
  auto queue = std::make_shared<SerialQueue>("Pelago.monitor");
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> runs;
  const auto start = std::chrono::steady_clock::now();
  Dispatch::TimerSource timer(queue, 100ms, 250ms, [&] {
    EXPECT_TRUE(queue->isCurrent());
    std::lock_guard lock(mutex);
    runs.push_back(std::chrono::steady_clock::now());
  });
  timer.resume();
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(mutex);
    return runs.size() >= 3;
  }));
  timer.cancel();
  // A handler under way when the timer was cancelled may still add a run; the sync lets it finish,
  // so that the count taken next is final.
  queue->sync([] {});
  size_t afterCancel = 0;
  {
    std::lock_guard lock(mutex);
    afterCancel = runs.size();
    EXPECT_GE(runs[0] - start, 100ms);
    // Re-armed from the deadline, not from the end of the handler: the third run is due at 300 ms.
    EXPECT_GE(runs[2] - start, 300ms);
  }
  // The lock is free during this sleep, so a stray run would be recorded and make the counts
  // differ.
  std::this_thread::sleep_for(300ms);
  std::lock_guard lock(mutex);
  EXPECT_EQ(runs.size(), afterCancel);
}

TEST(TimerSource, CancelFromItsOwnHandlerStopsIt) {
  auto queue = std::make_shared<SerialQueue>("Pelago.monitor");
  std::atomic<int> runs{0};
  // Declared empty first, so that the handler can capture the variable and find the timer in it.
  // resume() comes only after the assignment.
  std::unique_ptr<Dispatch::TimerSource> timer;
  timer = std::make_unique<Dispatch::TimerSource>(queue, 20ms, 0ms, [&] {
    ++runs;
    timer->cancel();
  });
  timer->resume();
  // Ten times the 20 ms delay, which leaves a timer that went on ample time to run again.
  std::this_thread::sleep_for(200ms);
  queue->sync([] {});
  EXPECT_EQ(runs.load(), 1);
}

// A piece of work that runs an event loop of its own (a modal drag) holds no other work back: the
// loop, woken as the application's event loop is, drains what was posted behind the piece and what is
// posted while it runs. Here the "event loop" drains whenever a wake-up was asked for.
TEST(MainQueue, WorkThatRunsAnEventLoopOfItsOwnHoldsNoOtherWorkBack) {
  Dispatch::MainQueue::bindToCurrentThread();
  std::atomic<bool> woken{false};
  Dispatch::MainQueue::setWakeUp([&] { woken = true; });
  // One turn of the loop. The exchange takes the wake-up and clears it before the drain, so one
  // asked for during the drain is kept for the next turn. It returns false when none was asked
  // for, which ends the loops below.
  const auto turnOfTheLoop = [&] {
    if (!woken.exchange(false)) return false;
    Dispatch::MainQueue::drain();
    return true;
  };
  std::vector<std::string> order;
  Dispatch::MainQueue::post([&] {
    order.push_back("drag begins");
    // Runs inside the outer drain, which is still busy with this very piece. The nested drain has
    // to take up the piece posted behind it, or that one would appear after "drag ends".
    while (turnOfTheLoop()) {
    }
    SerialQueue worker("Pelago.test");
    // The sync ensures that the other thread has posted before the next loop looks for a wake-up;
    // otherwise that loop could end too soon.
    worker.sync([&] { Dispatch::MainQueue::post([&] { order.push_back("posted during the drag"); }); });
    while (turnOfTheLoop()) {
    }
    order.push_back("drag ends");
  });
  Dispatch::MainQueue::post([&] { order.push_back("posted behind the drag"); });
  while (turnOfTheLoop()) {
  }
  EXPECT_EQ(order, (std::vector<std::string>{"drag begins", "posted behind the drag", "posted during the drag",
                                             "drag ends"}));
  // The wake-up refers to a local variable, so it is taken out before the test returns and a later
  // post cannot reach it.
  Dispatch::MainQueue::setWakeUp(nullptr);
}

TEST(MainQueue, RunsPostedWorkInOrderOnDrain) {
  Dispatch::MainQueue::bindToCurrentThread();
  std::atomic<int> wakeUps{0};
  Dispatch::MainQueue::setWakeUp([&] { ++wakeUps; });
  std::vector<int> order;
  {
    SerialQueue worker("Pelago.test");
    worker.sync([&] {
      EXPECT_FALSE(Dispatch::MainQueue::isCurrent());
      for (int i = 1; i <= 3; ++i) Dispatch::MainQueue::post([&, i] { order.push_back(i); });
    });
  }
  EXPECT_EQ(wakeUps.load(), 1);  // one wake-up for a batch that found the inbox empty
  // Posting must run nothing by itself, even though the worker is gone by now.
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(Dispatch::MainQueue::isCurrent());
  Dispatch::MainQueue::drain();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  Dispatch::MainQueue::setWakeUp(nullptr);
}
