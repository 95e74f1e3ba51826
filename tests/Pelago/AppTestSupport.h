#pragma once
// What the application suites share: one QApplication whose thread is the main queue's, a pump that
// runs the main queue and Qt's events while the test waits, the log as it is written, and a login-item
// service whose status the test sets.
#include "Dispatch/MainQueue.h"
#include "Pelago/LoginItemService.h"
#include "PelagoCore/Error.h"
#include "PelagoCore/Log.h"
#include "PelagoCore/Platform/Images.h"

#include "TestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace app_testing {

using namespace std::chrono_literals;

// The suite's application, made on first use on the calling thread (the platform is CTest's
// offscreen one unless the suite chose another before).
inline QApplication& application() {
  static int argc = 1;
  static char name[] = "PelagoAppTests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* made = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    pelago::installImageLimits();
    Dispatch::MainQueue::bindToCurrentThread();
    return made;
  }();
  return *app;
}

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

// Sets (or, with none, removes) an environment variable while it lives.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnvironment() { set(old_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

// Names the cases of a parameter table by their `name` field.
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

// The program's log lines while it lives, in order.
class LogRecorder {
 public:
  LogRecorder() {
    pelago::setLogSink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogRecorder() { pelago::setLogSink({}); }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines that begin with `prefix`, in order.
  std::vector<std::string> startingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A login-item service in memory: the test sets its status and may make its requests fail.
class FakeLoginItems : public pelago::LoginItemService {
 public:
  pelago::LoginItemStatus current = pelago::LoginItemStatus::notRegistered;
  std::optional<pelago::Error> failure;  // thrown by every request while set
  int statusReads = 0;
  std::vector<std::string> requests;

  pelago::LoginItemStatus status() override {
    ++statusReads;
    return current;
  }
  void registerLoginItem() override { request("register", pelago::LoginItemStatus::enabled); }
  void unregisterLoginItem() override { request("unregister", pelago::LoginItemStatus::notRegistered); }
  void openSystemSettingsLoginItems() override { requests.emplace_back("settings"); }

 private:
  void request(const char* name, pelago::LoginItemStatus after) {
    requests.emplace_back(name);
    if (failure) throw *failure;
    current = after;
  }
};

}  // namespace app_testing
