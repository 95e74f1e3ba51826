#pragma once
// The inbox of the GUI thread.
//
// Any thread may post(); the work runs when the GUI thread drains the inbox, in posting order. The
// inbox is guarded by a standard-library mutex (so the thread sanitizer sees every hand-over); the
// application installs a wake-up that asks its event loop to call drain() soon. Work posted with a
// receiver runs only if the receiver still exists at that moment on the GUI thread; background work
// therefore captures a weak_ptr, never a QObject pointer or a QPointer.
#include <functional>
#include <memory>

namespace Dispatch {

class MainQueue {
 public:
  using Work = std::function<void()>;

  static void post(Work work);

  template <typename Receiver, typename Function>
  static void post(std::weak_ptr<Receiver> receiver, Function function) {
    post([receiver = std::move(receiver), function = std::move(function)]() mutable {
      if (auto strong = receiver.lock()) function(*strong);
    });
  }

  // Called from any thread, at most once per batch of posts that found the inbox empty. Installed
  // by the application before its first post; tests may leave it unset and call drain() themselves.
  static void setWakeUp(std::function<void()> wakeUp);

  // Runs everything posted so far, and what that work posts meanwhile. GUI thread only.
  static void drain();

  // Marks the calling thread as the GUI thread; isCurrent() tells whether the caller is on it.
  static void bindToCurrentThread();
  static bool isCurrent();
};

}  // namespace Dispatch
