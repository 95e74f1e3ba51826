// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the tray suites share: a private session bus (PrivateSessionBus.h), and busctl as an
// independent client that reads what we put on the bus with its own parser. busctl runs while the GUI thread keeps serving the bus, since
// the objects it calls live on this thread.
#include "AppTestSupport.h"
#include "PrivateSessionBus.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QJsonDocument>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tray_testing {

using testing_support::PrivateSessionBus;

using namespace std::chrono_literals;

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

// A test with the suite's QApplication on a private session bus of its own, skipped where that bus
// cannot run (busSkipReason()). connect() makes the test's connections, which are closed after it. A
// fixture's SetUp() begins with this one's and returns when it skipped or failed; its TearDown() ends
// with this one's, once what uses the connections is gone.
class PrivateBusTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = busSkipReason(); !why.empty()) GTEST_SKIP() << why;
    testing_support::application();
    bus_ = std::make_unique<PrivateSessionBus>();
    ASSERT_TRUE(bus_->available());
  }
  void TearDown() override {
    for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
  }
  bool setUpFailed() const { return IsSkipped() || HasFatalFailure(); }

  QDBusConnection connect(const QString& name) {
    connections_ << name;
    return bus_->connect(name);
  }

  std::unique_ptr<PrivateSessionBus> bus_;

 private:
  QStringList connections_;
};

}  // namespace tray_testing
