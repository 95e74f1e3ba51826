// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the monitor suites share: a record of what reached the monitor's callbacks, the folder the
// monitor is told to watch, and screenshots written the way a screenshot tool saves them.
#include "Dispatch/Clock.h"
#include "PelagoCore/Platform/Images/Images.h"
#include "PelagoCore/ScreenshotCapture.h"
#include "ScreenshotMonitor/ScreenshotMonitor.h"

#include "PipelineTestSupport.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace monitor_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::LogRecorder;

// Filled in on the monitor's queue, read from the test's thread.
class Events {
 public:
  void watching(const fs::path& folder) { locked([&] { watching_.push_back(folder); }); }
  void capture(const pelago::ScreenshotCapture& capture) { locked([&] { captures_.push_back(capture.fileURL()); }); }
  void error(pelago::WatchError error) { locked([&] { errors_.push_back(error); }); }
  void change() { locked([&] { ++changes_; }); }

  std::vector<fs::path> watched() const { return copy(watching_); }
  std::vector<fs::path> captures() const { return copy(captures_); }
  std::vector<pelago::WatchError> errors() const { return copy(errors_); }
  // How many folder changes the current watchers have handled.
  long changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  template <typename Function>
  void locked(Function function) {
    std::lock_guard lock(mutex_);
    function();
  }
  template <typename Value>
  std::vector<Value> copy(const std::vector<Value>& values) const {
    std::lock_guard lock(mutex_);
    return values;
  }

  mutable std::mutex mutex_;
  std::vector<fs::path> watching_;
  std::vector<fs::path> captures_;
  std::vector<pelago::WatchError> errors_;
  long changes_ = 0;
};

inline bool waitForCaptures(const Events& events, std::size_t count) {
  return testing_support::waitUntil([&] { return events.captures().size() >= count; });
}

// The folder a test's resolveDirectory returns; the test may change it while the monitor runs.
class FolderTarget {
 public:
  explicit FolderTarget(fs::path folder) : folder_(std::move(folder)) {}
  void set(fs::path folder) {
    std::lock_guard lock(mutex_);
    folder_ = std::move(folder);
  }
  fs::path get() const {
    std::lock_guard lock(mutex_);
    return folder_;
  }

 private:
  mutable std::mutex mutex_;
  fs::path folder_;
};

// A monitor that records into `events`, on `clock` (none: the steady clock).
inline std::shared_ptr<pelago::ScreenshotMonitor> makeMonitor(std::shared_ptr<pelago::Pasteboard> pasteboard,
                                                              pelago::ScreenshotMonitor::DirectoryResolver resolve,
                                                              const std::shared_ptr<Events>& events,
                                                              std::shared_ptr<Dispatch::Clock> clock = nullptr) {
  return pelago::ScreenshotMonitor::make(
      std::move(pasteboard), std::move(resolve), [events](const fs::path& folder) { events->watching(folder); },
      [events](const pelago::ScreenshotCapture& capture) { events->capture(capture); },
      [events] { events->change(); }, [events](pelago::WatchError error) { events->error(error); },
      std::move(clock));
}

// A screenshot of `size` saved as a screenshot tool saves it.
inline void saveScreenshot(const fs::path& path, QSize size = QSize(48, 32)) {
  testing_support::saveScreenshot(path, testing_support::pngOf(size, Qt::darkMagenta).toStdString());
}

}  // namespace monitor_test
