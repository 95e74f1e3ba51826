// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Wakes the GUI thread from anywhere: from background threads (the main queue's inbox) and from
// signal handlers (termination signals).
//
// The object lives on the GUI thread and runs its handler there, once for any number of signals
// sent since the last run. Signalling writes to an eventfd, which is safe from any thread and inside
// a signal handler; the descriptor is shared with every signaller() and closed with the last of them,
// so a background thread that signals after the object is gone writes to a descriptor nobody reads,
// never to one that was closed and reused.
#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace pelago {

class GuiWakeUp : public QObject {
  Q_OBJECT

 public:
  // Throws Error (POSIX) when the process can open no eventfd (out of descriptors).
  explicit GuiWakeUp(std::function<void()> handler, QObject* parent = nullptr);
  ~GuiWakeUp() override;

  // Signals this wake-up; the returned function may outlive it.
  std::function<void()> signaller() const;
  // The eventfd, for a signal handler (write one 8-byte count). Open as long as this object or a
  // signaller() lives.
  int descriptor() const;

 private:
  struct Descriptor;
  std::shared_ptr<Descriptor> descriptor_;
  QSocketNotifier* notifier_;
  std::function<void()> handler_;
};

// Routes SIGTERM, SIGINT and SIGHUP (a session's logout sends SIGTERM) to `onSignal` on the GUI
// thread. Call once, on the GUI thread, after the application object exists (the wake-up is its
// child); the descriptor the handlers write to stays open until the process ends.
void routeTerminationSignals(std::function<void()> onSignal);

}  // namespace pelago
