#pragma once
// What the tray suites share: a private session bus (a dbus-daemon of its own, so a suite meets no
// other program's names and no real tray), and busctl as an independent client that reads what we
// put on the bus with its own parser. busctl runs while the GUI thread keeps serving the bus, since
// the objects it calls live on this thread.
#include "AppTestSupport.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QJsonDocument>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

namespace tray_testing {

using namespace std::chrono_literals;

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

struct BusctlRun {
  int exitCode = -1;
  QByteArray output;
  QByteArray errors;
  // The output as JSON (busctl --json=short).
  QJsonDocument json() const { return QJsonDocument::fromJson(output); }
};

// `busctl --address=ADDRESS ARGUMENTS`, serving this thread's events while it runs.
inline BusctlRun busctl(const PrivateSessionBus& bus, const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("busctl"), QStringList{QStringLiteral("--address=") + bus.address()} + arguments);
  BusctlRun run;
  if (!process.waitForStarted(5000)) return run;
  app_testing::pumpUntil([&] { return process.state() == QProcess::NotRunning; }, 20s);
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.output = process.readAllStandardOutput();
  run.errors = process.readAllStandardError();
  return run;
}

// Why the tray suites cannot run here; empty when they can.
inline std::string busSkipReason() {
  for (const char* program : {"dbus-daemon", "busctl"}) {
    if (!testing_support::programExists(program)) return std::string("needs ") + program;
  }
  return {};
}

}  // namespace tray_testing
