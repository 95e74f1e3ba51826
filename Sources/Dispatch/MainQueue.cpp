// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dispatch/MainQueue.h"

#include "Dispatch/ThreadChecks.h"

#include <deque>
#include <mutex>
#include <thread>

namespace Dispatch {

namespace {

struct Inbox {
  std::mutex mutex;
  std::deque<MainQueue::Work> work;
  std::function<void()> wakeUp;
  bool wakeUpPending = false;  // asked for since the last drain() began
  std::thread::id mainThread;
};

Inbox& inbox() {
  static Inbox shared;
  return shared;
}

}  // namespace

void MainQueue::post(Work work) {
  Inbox& box = inbox();
  std::function<void()> wakeUp;
  {
    std::lock_guard lock(box.mutex);
    const bool wasEmpty = box.work.empty();
    box.work.push_back(std::move(work));
    if (wasEmpty) {
      wakeUp = box.wakeUp;
      box.wakeUpPending = true;
    }
  }
  if (wakeUp) wakeUp();
}

void MainQueue::setWakeUp(std::function<void()> wakeUp) {
  Inbox& box = inbox();
  std::lock_guard lock(box.mutex);
  box.wakeUp = std::move(wakeUp);
}

void MainQueue::drain() {
  assertOnMain();
  Inbox& box = inbox();
  {
    std::lock_guard lock(box.mutex);
    box.wakeUpPending = false;
  }
  for (;;) {
    Work next;
    std::function<void()> wakeUp;
    {
      std::lock_guard lock(box.mutex);
      if (box.work.empty()) return;
      next = std::move(box.work.front());
      box.work.pop_front();
      // Should `next` run an event loop of its own (a modal drag), that loop's wake-up drains the
      // rest; a post meanwhile would find the inbox full and ask for none.
      if (!box.work.empty() && !box.wakeUpPending) {
        wakeUp = box.wakeUp;
        box.wakeUpPending = true;
      }
    }
    if (wakeUp) wakeUp();
    next();
  }
}

void MainQueue::bindToCurrentThread() {
  Inbox& box = inbox();
  std::lock_guard lock(box.mutex);
  box.mainThread = std::this_thread::get_id();
}

bool MainQueue::isCurrent() {
  Inbox& box = inbox();
  std::lock_guard lock(box.mutex);
  return box.mainThread == std::this_thread::get_id();
}

}  // namespace Dispatch
