// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How work reaches a receiver that may be gone by then: the one way to write "run this only while
// the receiver lives", on this thread or after a hop to another.
//
// - bindWeak(receiver, f): a callable that runs f(*receiver, arguments...) on the thread that calls
//   it while the receiver lives, and does nothing once it is gone. It holds the receiver weakly and
//   strongly only during the call, so it never extends the receiver's life.
// - bindPost(target, receiver, f): a callable for any thread that hops: each call copies its
//   arguments and posts f(*receiver, copies...) to `target`, where it runs only if the receiver still
//   lives then. A call made once the receiver is gone posts nothing. It never waits. While f runs
//   the receiver is held, so it may end on the target's thread: hop to the receiver's own queue or
//   to the GUI thread, and post a task (below) for a receiver that must not end elsewhere.
// - postTask(target, receiver, task): task() runs on `target` unless the receiver is gone at the
//   moment it would start. The task carries copies of what it needs and never holds the receiver,
//   so the receiver is never destroyed on the target's thread, and a task that has begun is neither
//   stopped nor waited for.
// - postTaskAndReply(queue, receiver, task, reply, replyTarget): task() runs on `queue`, then
//   reply(*receiver, its result) on `replyTarget` (the main queue unless told otherwise). The task
//   carries copies of what it needs and never holds the receiver: it is skipped when the receiver is
//   gone at the moment it would start (nobody would take its result), and one that has begun is
//   neither stopped nor waited for. The reply is dropped when the receiver is gone when it would run.
//   A receiver that has moved on meanwhile recognises a stale reply itself (by a generation number
//   the task carries).
//
// Order: work posted to one target runs one item at a time in posting order, and a reply is posted
// only once its task has returned, so replies to tasks of one queue arrive in the tasks' order.
//
// Ownership: the callables, the copied arguments and a task's result are copied or moved into the
// posted work and destroyed where that work ends: after it has run on the target, or where it is
// dropped (on the target when the receiver is gone, on the posting thread when the target queue is).
// Everything a posted piece of work captures must be copyable (std::function).
#include "Dispatch/SerialQueue.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace Dispatch {

// Where posted work runs: a serial queue or the main queue (the GUI thread). A queue is held
// weakly: a hop never keeps a queue alive, and work posted once its queue has gone is dropped.
class Target {
 public:
  // Implicit: a queue is a target.
  Target(const std::shared_ptr<SerialQueue>& queue) : queue_(queue), isMain_(false) {}
  static Target main() { return Target(); }

  void post(std::function<void()> work) const;

 private:
  Target() = default;
  std::weak_ptr<SerialQueue> queue_;
  bool isMain_ = true;
};

template <typename Receiver, typename Function>
auto bindWeak(std::weak_ptr<Receiver> receiver, Function function) {
  return [receiver = std::move(receiver), function = std::move(function)](auto&&... arguments) mutable -> void {
    if (const std::shared_ptr<Receiver> strong = receiver.lock()) {
      function(*strong, std::forward<decltype(arguments)>(arguments)...);
    }
  };
}

template <typename Receiver, typename Function>
auto bindPost(Target target, std::weak_ptr<Receiver> receiver, Function function) {
  std::weak_ptr<Receiver> watched = receiver;
  return [target = std::move(target), watched = std::move(watched),
          call = bindWeak(std::move(receiver), std::move(function))](auto&&... arguments) -> void {
    if (watched.expired()) return;
    target.post([call, ... arguments = std::forward<decltype(arguments)>(arguments)]() mutable {
      call(std::move(arguments)...);
    });
  };
}

template <typename Receiver, typename Task>
void postTask(const Target& target, std::weak_ptr<Receiver> receiver, Task task) {
  target.post([receiver = std::move(receiver), task = std::move(task)]() mutable {
    if (!receiver.expired()) task();
  });
}

template <typename Receiver, typename Task, typename Reply>
void postTaskAndReply(SerialQueue& queue, std::weak_ptr<Receiver> receiver, Task task, Reply reply,
                      Target replyTarget = Target::main()) {
  queue.async([receiver = std::move(receiver), task = std::move(task), reply = std::move(reply),
               replyTarget = std::move(replyTarget)]() mutable {
    if (receiver.expired()) return;
    auto call = bindWeak(std::move(receiver), std::move(reply));
    if constexpr (std::is_void_v<std::invoke_result_t<Task&>>) {
      task();
      replyTarget.post(std::move(call));
    } else {
      replyTarget.post([call = std::move(call), result = task()]() mutable { call(std::move(result)); });
    }
  });
}

}  // namespace Dispatch
