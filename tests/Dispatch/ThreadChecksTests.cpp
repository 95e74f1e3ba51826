// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dispatch/MainQueue.h"
#include "Dispatch/SerialQueue.h"
#include "Dispatch/ThreadChecks.h"

#include <gtest/gtest.h>

using Dispatch::SerialQueue;

TEST(ThreadChecks, PassOnTheThreadTheyName) {
  // Comes first, because the main-thread checks need to know which thread is the main one.
  Dispatch::MainQueue::bindToCurrentThread();
  Dispatch::assertOnMain();
  SerialQueue queue("Pelago.monitor");
  queue.sync([&queue] {
    Dispatch::assertOn(queue);
    Dispatch::assertOffMain();
  });
}

#if PELAGO_THREAD_CHECKS

TEST(ThreadChecksDeathTest, StopADebugBuildOnTheWrongThreadNamingTheFunctionAndTheThreadItNeeded) {
  // This style starts the test program afresh for each death check. A plain fork carries over only
  // the calling thread, which is unreliable once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The check is made on the test's own thread, so the message has to name TestBody.
  EXPECT_DEATH(
      {
        SerialQueue queue("Pelago.monitor");
        Dispatch::assertOn(queue);
      },
      "TestBody.* must run on the queue Pelago\\.monitor");
  EXPECT_DEATH(
      {
        Dispatch::MainQueue::bindToCurrentThread();
        SerialQueue("Pelago.watcher").sync([] { Dispatch::assertOnMain(); });
      },
      "must run on the GUI thread");
  EXPECT_DEATH(
      {
        Dispatch::MainQueue::bindToCurrentThread();
        Dispatch::assertOffMain();
      },
      "must run on a thread other than the GUI thread");
}

#else

TEST(ThreadChecks, AreCompiledOutOfReleaseBuilds) {
  // Each of these would abort a build with the checks.
  SerialQueue queue("Pelago.monitor");
  Dispatch::assertOn(queue);
  queue.sync([] { Dispatch::assertOnMain(); });
  // Bound before the last call, so that assertOffMain() really is on the wrong thread and still
  // has to return.
  Dispatch::MainQueue::bindToCurrentThread();
  Dispatch::assertOffMain();
}

#endif
