// SPDX-License-Identifier: GPL-3.0-or-later
// Marks: a wait for a key returns only once every mark of that key is gone, and work marked with
// markWhenFree() never overlaps other marked work on its key.
#include "Dispatch/Marks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Marks = Dispatch::Marks<std::string>;

TEST(Marks, AWaitEndsWithTheLastMarkOfItsKeyAndIgnoresOtherKeys) {
  Marks marks;
  marks.waitUntilFree("a");  // never marked
  std::optional<Marks::Mark> first = marks.mark("a");
  std::optional<Marks::Mark> second = marks.mark("a");
  std::optional<Marks::Mark> copy = *second;
  const Marks::Mark other = marks.mark("b");
  std::atomic<bool> free{false};
  std::thread waiter([&] {
    marks.waitUntilFree("a");
    free = true;
  });
  for (std::optional<Marks::Mark>* mark : {&first, &second, &copy}) {
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(free) << "returned while a mark of its key lived";
    mark->reset();
  }
  waiter.join();
  EXPECT_TRUE(free);
}

TEST(Marks, WorkMarkedWhenFreeRunsAloneOnItsKey) {
  Marks marks;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        const Marks::Mark mark = marks.markWhenFree("file");
        const int now = ++running;
        most = std::max(most.load(), now);
        std::this_thread::sleep_for(1ms);
        --running;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(most, 1);
}

}  // namespace
