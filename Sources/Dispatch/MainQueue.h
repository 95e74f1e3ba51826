// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The inbox of the GUI thread.
//
// Any thread may post(); the work runs when the GUI thread drains the inbox, in posting order. The
// inbox is guarded by a standard-library mutex (so the thread sanitizer sees every hand-over); the
// application installs a wake-up that asks its event loop to call drain() soon. Work for a receiver
// that may be gone by then is bound weakly (Post.h); background work therefore captures a weak_ptr,
// never a QObject pointer or a QPointer.
#include <functional>

namespace Dispatch {

class MainQueue {
 public:
  using Work = std::function<void()>;

  static void post(Work work);

  // Called from any thread, at most once per batch of posts that found the inbox empty. Installed
  // by the application before its first post; tests may leave it unset and call drain() themselves.
  static void setWakeUp(std::function<void()> wakeUp);

  // Runs everything posted so far, and what that work posts meanwhile. GUI thread only (checked in
  // debug builds). Re-entrant: work may run an event loop of its own (a modal drag, which lasts as
  // long as the user drags), and that loop drains the inbox meanwhile, so no other work waits for it.
  // For that, a drain that leaves work behind the piece it runs asks for a wake-up once (unless one
  // is already due); the application's wake-up must reach a nested event loop as well.
  static void drain();

  // Marks the calling thread as the GUI thread; isCurrent() tells whether the caller is on it.
  static void bindToCurrentThread();
  static bool isCurrent();
};

}  // namespace Dispatch
