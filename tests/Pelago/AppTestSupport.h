// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the application suites share besides their QApplication (TestApplication.h): a pump that runs
// the main queue and Qt's events while the test waits, and a login-item service whose status the
// test sets.
#include "Dispatch/MainQueue.h"
#include "Pelago/Login/LoginItemService.h"
#include "PelagoCore/Error.h"

#include "PipelineTestSupport.h"
#include "TestApplication.h"
#include "TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app_testing {

using namespace std::chrono_literals;

// Runs what reached the main queue and Qt's pending events until `condition` holds or `timeout`
// passes; returns the condition's last value.
inline bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5000ms) {
  return testing_support::waitUntil(
      [&] {
        Dispatch::MainQueue::drain();
        QCoreApplication::processEvents();
        return condition();
      },
      timeout);
}

inline void pumpFor(std::chrono::milliseconds duration) {
  pumpUntil([] { return false; }, duration);
}

// A login-item service in memory: the test sets its status and may make its requests fail.
class FakeLoginItems : public pelago::LoginItemService {
 public:
  pelago::LoginItemStatus current = pelago::LoginItemStatus::notRegistered;
  std::optional<pelago::Error> failure;  // thrown by every request while set
  std::optional<QString> settings = QStringLiteral("Startup Applications");  // settingsName()
  int statusReads = 0;
  std::vector<std::string> requests;

  pelago::LoginItemStatus status() override {
    ++statusReads;
    return current;
  }
  void registerLoginItem() override { request("register", pelago::LoginItemStatus::enabled); }
  void unregisterLoginItem() override { request("unregister", pelago::LoginItemStatus::notRegistered); }
  std::optional<QString> settingsName() override { return settings; }
  void openSystemSettingsLoginItems() override { requests.emplace_back("settings"); }

 private:
  void request(const char* name, pelago::LoginItemStatus after) {
    requests.emplace_back(name);
    if (failure) throw *failure;
    current = after;
  }
};

}  // namespace app_testing
