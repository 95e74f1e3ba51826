// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop notification that stands in for the tray icon where no tray shows it (GNOME without
// the AppIndicator extension, a StatusNotifierWatcher without a host): it says that Pelago runs and
// copies screenshots, tells how to get the icon shown, and offers the commands that could not be
// reached otherwise, Expand Bin and Quit. Through org.freedesktop.Notifications on the session bus
// (GNOME Shell, Plasma, dunst, xfce4-notifyd…); nothing when no server runs or can be started.
//
// At most one per run: show() after the first does nothing, and a notification the user dismissed
// stays dismissed. withdraw() closes it (a tray host appeared); so does destruction, synchronously
// and bounded, so that no notification whose Quit has nobody to reach outlives the process.
//
// GUI thread only; every call but the closing one at destruction is asynchronous.
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

class QDBusMessage;

namespace pelago {

class TrayNotification : public QObject {
  Q_OBJECT

 public:
  static inline const QString service = QStringLiteral("org.freedesktop.Notifications");

  struct Commands {
    std::function<void()> expandBin;
    std::function<void()> quit;
  };

  TrayNotification(QDBusConnection bus, Commands commands);
  ~TrayNotification() override;

  // `folder` is the watched folder as the user reads it (~ for the home folder).
  void show(const QString& folder);
  void withdraw();

  // The server's id while the notification is shown; 0 otherwise.
  uint id() const { return id_; }

  // The texts, for the notification and its tests.
  static QString summary();
  static QString body(const QString& folder);

 private slots:  // NOLINT: QtDBus delivers the server's signals to slots
  void actionInvoked(uint id, const QString& action);
  void notificationClosed(uint id, uint reason);

 private:
  QDBusConnection bus_;
  Commands commands_;
  bool requested_ = false;
  bool withdrawn_ = false;  // withdraw() came before the server's answer
  uint id_ = 0;
};

}  // namespace pelago
