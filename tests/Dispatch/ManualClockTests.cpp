// SPDX-License-Identifier: GPL-3.0-or-later
// Queues on a clock the test moves: delayed work and timers fire when it is advanced, on their own
// queues, in deadline order, and everything they set off has finished when advance() returns.
#include "Dispatch/SerialQueue.h"
#include "Dispatch/TimerSource.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Dispatch::SerialQueue;
using testing_support::ManualClock;

namespace {

// What ran, as "<name>@<milliseconds on the clock>", from whichever queue.
class Runs {
 public:
  explicit Runs(const ManualClock& clock) : start_(clock.now()) {}

  // Work for `queue` that records `name` at the queue's time, and whether it ran on that queue.
  SerialQueue::Work record(SerialQueue& queue, std::string name) {
    return [this, &queue, name = std::move(name)] {
      const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(queue.now() - start_);
      std::lock_guard lock(mutex_);
      runs_.push_back(name + "@" + std::to_string(at.count()) + (queue.isCurrent() ? "" : " (elsewhere)"));
    };
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(runs_, {});
  }

 private:
  const Dispatch::TimePoint start_;
  std::mutex mutex_;
  std::vector<std::string> runs_;
};

class ManualClockTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Runs runs{*clock};
  std::shared_ptr<SerialQueue> first = std::make_shared<SerialQueue>("Pelago.first", Dispatch::QualityOfService::standard, clock);
  std::shared_ptr<SerialQueue> second = std::make_shared<SerialQueue>("Pelago.second", Dispatch::QualityOfService::standard, clock);
};

TEST_F(ManualClockTest, DelayedWorkFiresOnItsQueueInDeadlineOrderWhenDue) {
  auto late = first->after(300ms, runs.record(*first, "late"));
  auto early = second->after(100ms, runs.record(*second, "early"));
  auto tie = first->after(100ms, runs.record(*first, "tie"));  // due with `early`, scheduled after it
  auto cancelled = second->after(200ms, runs.record(*second, "cancelled"));
  cancelled->cancel();

  clock->advance(99ms);
  EXPECT_TRUE(runs.take().empty());
  clock->advance(1ms);
  EXPECT_EQ(runs.take(), (std::vector<std::string>{"early@100", "tie@100"}));
  clock->advance(10s);
  EXPECT_EQ(runs.take(), std::vector<std::string>{"late@300"});
  EXPECT_EQ(first->now() - second->now(), 0s);
}

TEST_F(ManualClockTest, WorkSetOffByFiredWorkFinishesWithinTheSameAdvanceWhenDue) {
  auto item = first->after(100ms, [&] {
    second->async(runs.record(*second, "posted"));
    first->after(50ms, runs.record(*first, "within"));
    second->after(200ms, runs.record(*second, "beyond"));
  });
  clock->advance(150ms);
  // No waiting: the posted work has run on the other queue by the time advance() returns.
  EXPECT_EQ(runs.take(), (std::vector<std::string>{"posted@100", "within@150"}));
  clock->advance(150ms);
  EXPECT_EQ(runs.take(), std::vector<std::string>{"beyond@300"});
}

TEST_F(ManualClockTest, TimerRepeatsFromItsDeadlinesAndStopsWhenCancelled) {
  Dispatch::TimerSource timer(first, 5s, 250ms, runs.record(*first, "tick"));
  timer.resume();
  clock->advance(4999ms);
  EXPECT_TRUE(runs.take().empty());
  clock->advance(1ms);
  EXPECT_EQ(runs.take(), std::vector<std::string>{"tick@5000"});
  clock->advance(12s);
  EXPECT_EQ(runs.take(), (std::vector<std::string>{"tick@10000", "tick@15000"}));
  timer.cancel();
  clock->advance(30s);
  EXPECT_TRUE(runs.take().empty());
}

TEST_F(ManualClockTest, WorkOfAQueueThatIsGoneIsDropped) {
  bool ran = false;
  auto item = first->after(1s, [&] { ran = true; });
  first.reset();
  clock->advance(2s);
  EXPECT_FALSE(ran);
}

}  // namespace
