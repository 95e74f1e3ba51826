// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dispatch/MainQueue.h"
#include "Dispatch/Post.h"
#include "Dispatch/SerialQueue.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using Dispatch::SerialQueue;
using Dispatch::Target;
using testing_support::waitUntil;

namespace {

// A receiver that notes what reached it; touched on one thread at a time (the test reads it after a
// sync() or a drain on its own thread).
struct Receiver {
  std::vector<std::string> calls;
  // Filled from inside the handlers, because isCurrent() answers for the thread that asks.
  // Comparing it with a vector of the expected length catches a missing call as well as one on the
  // wrong thread.
  std::vector<bool> onExpectedThread;
};

// A queue held busy until release(), so that work posted meanwhile waits behind it.
class Blocked {
 public:
  // Returns once the blocking work is running, so whatever is posted afterwards is behind it. The
  // work captures `this`, so the object has to outlive it: call release() and sync the queue
  // before the scope ends.
  explicit Blocked(SerialQueue& queue) {
    queue.async([this] {
      started_.release();
      release_.acquire();
    });
    EXPECT_TRUE(started_.try_acquire_for(5s));
  }
  // Call it once per object: the blocking work takes a single permit, and a binary semaphore has
  // no room for a second one.
  void release() { release_.release(); }

 private:
  std::binary_semaphore started_{0};
  std::binary_semaphore release_{0};
};

// Drains on the calling thread before each look at the condition, since work posted to the main
// queue waits for a drain. Call it on the thread bound as the main one.
bool drainUntil(const std::function<bool()>& condition) {
  return waitUntil([&] {
    Dispatch::MainQueue::drain();
    return condition();
  });
}

}  // namespace

TEST(BindWeak, CallsWithTheCallersArgumentsWhileTheReceiverLivesAndNeverKeepsItAlive) {
  auto receiver = std::make_shared<Receiver>();
  const std::weak_ptr<Receiver> watch = receiver;
  int calls = 0;
  // The unique_ptr parameter proves that arguments are forwarded and not copied: a copying wrapper
  // would not compile.
  auto call = Dispatch::bindWeak(watch, [&calls](Receiver& self, std::string text, std::unique_ptr<int> number) {
    ++calls;
    self.calls.push_back(text + std::to_string(*number));
  });
  call(std::string("a"), std::make_unique<int>(1));
  call(std::string("b"), std::make_unique<int>(2));
  EXPECT_EQ(receiver->calls, (std::vector<std::string>{"a1", "b2"}));

  receiver.reset();
  EXPECT_TRUE(watch.expired());  // the callable still exists
  // The count stays at 2 because a call that finds no receiver returns without running the
  // handler, which would have no object to refer to.
  call(std::string("c"), std::make_unique<int>(3));
  EXPECT_EQ(calls, 2);
}

TEST(BindPost, RunsOnTheTargetQueueInCallOrderWithArgumentsCopiedAtTheCall) {
  auto target = std::make_shared<SerialQueue>("Pelago.target");
  auto receiver = std::make_shared<Receiver>();
  // The handler captures `target` by reference, so it adds no owner to the queue. The sync on the
  // target below finishes the posted work before that variable goes away.
  auto hop = Dispatch::bindPost(target, std::weak_ptr(receiver), [&target](Receiver& self, const std::string& text) {
    self.calls.push_back(text);
    self.onExpectedThread.push_back(target->isCurrent());
  });
  std::vector<std::string> expected;
  {
    // The hops are made on a second queue's thread, so that the isCurrent() check can tell the
    // target from the caller.
    SerialQueue caller("Pelago.caller");
    caller.sync([&] {
      std::string text;
      for (int i = 0; i < 50; ++i) {
        // One string serves all 50 calls and is overwritten right after each. Had a hop kept a
        // reference to it, the target could read "changed after the call" where "7" was passed.
        text = std::to_string(i);
        hop(text);
        expected.push_back(text);
        text = "changed after the call";
      }
    });
  }
  // An empty sync serves as a barrier: the queue works in order, so the 50 hops are done when it
  // returns and the receiver can be read here without a lock.
  target->sync([] {});
  EXPECT_EQ(receiver->calls, expected);
  EXPECT_EQ(receiver->onExpectedThread, std::vector<bool>(expected.size(), true));
}

TEST(BindPost, ToTheMainQueueRunsWhenTheGuiThreadDrains) {
  // Makes the test's own thread the main one, which the drain and the isCurrent() check below rely
  // on.
  Dispatch::MainQueue::bindToCurrentThread();
  auto receiver = std::make_shared<Receiver>();
  auto hop = Dispatch::bindPost(Target::main(), std::weak_ptr(receiver), [](Receiver& self, int value) {
    self.calls.push_back(std::to_string(value));
    self.onExpectedThread.push_back(Dispatch::MainQueue::isCurrent());
  });
  // The sync returns once both hops have been made, and they may only have queued their work:
  // `calls` has to be empty until this thread drains.
  SerialQueue("Pelago.caller").sync([&] {
    hop(1);
    hop(2);
  });
  EXPECT_TRUE(receiver->calls.empty());
  Dispatch::MainQueue::drain();
  EXPECT_EQ(receiver->calls, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(receiver->onExpectedThread, (std::vector<bool>{true, true}));
}

TEST(BindPost, PostsNothingOnceTheReceiverIsGoneAndFreesWhatWasPostedForIt) {
  auto target = std::make_shared<SerialQueue>("Pelago.target");
  auto receiver = std::make_shared<Receiver>();
  std::atomic<int> ran{0};
  auto hop = Dispatch::bindPost(target, std::weak_ptr(receiver),
                                [&ran](Receiver&, const std::shared_ptr<int>&) { ++ran; });
  // Keeps the first hop's work waiting, so that the copy of its argument can be counted while it
  // is queued.
  Blocked blocked(*target);

  auto postedWhileAlive = std::make_shared<int>(1);
  hop(postedWhileAlive);
  EXPECT_EQ(postedWhileAlive.use_count(), 2);  // a copy waits on the queue

  // Dropping the receiver between the two hops covers both cases: work already queued is skipped
  // when its turn comes, and a later call does not post at all.
  receiver.reset();
  auto calledWhenGone = std::make_shared<int>(2);
  hop(calledWhenGone);
  EXPECT_EQ(calledWhenGone.use_count(), 1);  // nothing was posted

  blocked.release();
  // The stale work must have been destroyed, not just skipped, by the time this returns; otherwise
  // the use count below would still be 2.
  target->sync([] {});
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(postedWhileAlive.use_count(), 1);  // dropped with the work that found no receiver
}

TEST(BindPost, NeverKeepsItsQueueAliveAndDropsWorkForAQueueThatIsGone) {
  auto target = std::make_shared<SerialQueue>("Pelago.target");
  const std::weak_ptr<SerialQueue> queueWatch = target;
  auto receiver = std::make_shared<Receiver>();
  auto hop = Dispatch::bindPost(target, std::weak_ptr(receiver), [](Receiver& self, const std::shared_ptr<int>&) {
    self.calls.emplace_back("ran");
  });
  // Drops the last owner while `hop` still exists, so the queue can only expire if the hop holds
  // it weakly.
  target.reset();
  EXPECT_TRUE(queueWatch.expired());
  auto argument = std::make_shared<int>(1);
  hop(argument);
  EXPECT_EQ(argument.use_count(), 1);
  EXPECT_TRUE(receiver->calls.empty());
}

TEST(PostTask, RunsOnTheTargetWhileTheReceiverLivesWithoutHoldingIt) {
  auto queue = std::make_shared<SerialQueue>("Pelago.thumbnailWrites");
  auto receiver = std::make_shared<Receiver>();
  const std::weak_ptr<Receiver> watch = receiver;
  std::binary_semaphore taskStarted(0);
  std::binary_semaphore finishTask(0);
  std::atomic<bool> ranOnQueue{false};
  std::atomic<bool> ranLate{false};
  // The first task parks on finishTask, so the receiver can be dropped while one task is running
  // and another is waiting behind it.
  Dispatch::postTask(queue, watch, [&] {
    ranOnQueue = queue->isCurrent();
    taskStarted.release();
    finishTask.acquire();
  });
  Dispatch::postTask(queue, watch, [&ranLate] { ranLate = true; });
  // The wait for the start matters: with the receiver dropped any earlier, the first task could be
  // skipped too and ranOnQueue would stay false.
  ASSERT_TRUE(taskStarted.try_acquire_for(5s));
  receiver.reset();
  EXPECT_TRUE(watch.expired());  // the running task does not hold it
  finishTask.release();
  queue->sync([] {});
  EXPECT_TRUE(ranOnQueue);
  EXPECT_FALSE(ranLate);  // its receiver was gone when it would have started
}

TEST(PostTaskAndReply, TaskRunsOnItsQueueAndRepliesReachTheGuiThreadInTaskOrder) {
  Dispatch::MainQueue::bindToCurrentThread();
  SerialQueue queue("Pelago.work");
  auto receiver = std::make_shared<Receiver>();
  std::atomic<int> tasksOffTheGuiThread{0};
  constexpr int count = 20;
  for (int i = 0; i < count; ++i) {
    Dispatch::postTaskAndReply(
        queue, std::weak_ptr(receiver),
        [&queue, &tasksOffTheGuiThread, i] {
          // Counted, not asserted on the spot: the total reaches 20 only if each task ran on the
          // work queue and off the main thread.
          if (queue.isCurrent() && !Dispatch::MainQueue::isCurrent()) ++tasksOffTheGuiThread;
          return std::to_string(i);
        },
        [](Receiver& self, std::string result) {
          // Needs no lock, as replies run inside drain() on the test's thread, the one that also
          // reads `calls`.
          self.calls.push_back(std::move(result));
          self.onExpectedThread.push_back(Dispatch::MainQueue::isCurrent());
        });
  }
  ASSERT_TRUE(drainUntil([&] { return receiver->calls.size() == count; }));
  EXPECT_EQ(tasksOffTheGuiThread.load(), count);
  std::vector<std::string> expected;
  for (int i = 0; i < count; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(receiver->calls, expected);
  EXPECT_EQ(receiver->onExpectedThread, std::vector<bool>(count, true));
}

TEST(PostTaskAndReply, ReplyGoesToTheQueueItIsGiven) {
  SerialQueue queue("Pelago.work");
  auto replies = std::make_shared<SerialQueue>("Pelago.replies");
  auto receiver = std::make_shared<Receiver>();
  std::atomic<bool> taskRan{false};
  // The last argument names the queue for the reply; the calls that leave it out expect theirs on
  // the main queue. Nothing drains the main queue here, so a reply sent there would be missing
  // from `calls`. A task that returns nothing leaves the reply with the receiver as its only
  // parameter.
  Dispatch::postTaskAndReply(
      queue, std::weak_ptr(receiver), [&taskRan] { taskRan = true; },
      [&replies](Receiver& self) {
        self.calls.emplace_back("reply");
        self.onExpectedThread.push_back(replies->isCurrent());
      },
      replies);
  // The order of the two syncs matters: the reply is posted once the task is over, so the work
  // queue has to finish first for the reply to be ahead of the second sync.
  queue.sync([] {});
  replies->sync([] {});
  EXPECT_TRUE(taskRan);
  EXPECT_EQ(receiver->calls, std::vector<std::string>{"reply"});
  EXPECT_EQ(receiver->onExpectedThread, std::vector<bool>{true});
}

TEST(PostTaskAndReply, ReceiverGoneBeforeTheTaskStartsSkipsTaskAndReply) {
  Dispatch::MainQueue::bindToCurrentThread();
  SerialQueue queue("Pelago.work");
  auto receiver = std::make_shared<Receiver>();
  const std::weak_ptr<Receiver> watch = receiver;
  std::atomic<bool> taskRan{false};
  // A plain bool will do, unlike taskRan, because a reply would run on this thread during the
  // drain.
  bool replied = false;
  Blocked blocked(queue);
  Dispatch::postTaskAndReply(
      queue, watch, [&taskRan] { taskRan = true; }, [&replied](Receiver&) { replied = true; });
  receiver.reset();
  EXPECT_TRUE(watch.expired());  // waiting work does not keep it
  blocked.release();
  queue.sync([] {});
  // Gives a wrongly posted reply its chance to run; without the drain `replied` would be false in
  // any case.
  Dispatch::MainQueue::drain();
  EXPECT_FALSE(taskRan);
  EXPECT_FALSE(replied);
}

TEST(PostTaskAndReply, ReceiverGoneWhileTheTaskRunsDropsTheReplyAndFreesTheResult) {
  Dispatch::MainQueue::bindToCurrentThread();
  SerialQueue queue("Pelago.work");
  auto receiver = std::make_shared<Receiver>();
  const std::weak_ptr<Receiver> watch = receiver;
  std::binary_semaphore taskStarted(0);
  std::binary_semaphore finishTask(0);
  std::weak_ptr<int> resultWatch;
  bool replied = false;
  Dispatch::postTaskAndReply(
      queue, watch,
      [&] {
        auto result = std::make_shared<int>(42);
        // A weak reference lets the test see the result freed without keeping it alive itself. It
        // is written before taskStarted is released and read after the sync, so the two threads do
        // not collide.
        resultWatch = result;
        taskStarted.release();
        finishTask.acquire();
        return result;
      },
      [&replied](Receiver&, const std::shared_ptr<int>&) { replied = true; });
  ASSERT_TRUE(taskStarted.try_acquire_for(5s));
  receiver.reset();
  EXPECT_TRUE(watch.expired());  // a running task does not hold its receiver
  finishTask.release();
  queue.sync([] {});
  // Whether the reply is dropped before it is posted or when its turn comes, the sync and this
  // drain together have passed that point.
  Dispatch::MainQueue::drain();
  EXPECT_FALSE(replied);
  EXPECT_TRUE(resultWatch.expired());
}
