// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A session bus of a test's own: a dbus-daemon that lives as long as the object, so that a suite meets
// no other program's names and no real tray or notification server. Header only (Qt Core).
#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace testing_support {

class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
    if (!daemon_.waitForStarted(5000)) return;
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
    }
    address_ = QString::fromUtf8(daemon_.readLine().trimmed());
  }
  ~PrivateSessionBus() {
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool available() const { return !address_.isEmpty(); }
  const QString& address() const { return address_; }
  // A new connection of its own: a separate client, as a host or another program is.
  QDBusConnection connect(const QString& name) const { return QDBusConnection::connectToBus(address_, name); }

 private:
  QProcess daemon_;
  QString address_;
};

}  // namespace testing_support
