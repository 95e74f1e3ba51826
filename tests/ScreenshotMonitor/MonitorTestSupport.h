#pragma once
// What the monitor suites share: a record of what reached the monitor's callbacks and the log, the
// folder the monitor is told to watch, and screenshots written the way a screenshot tool saves them.
#include "PelagoCore/Log.h"
#include "PelagoCore/Platform/Images.h"
#include "PelagoCore/ScreenshotCapture.h"
#include "ScreenshotMonitor/ScreenshotMonitor.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace monitor_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Filled in on the monitor's queue, read from the test's thread.
class Events {
 public:
  void watching(const fs::path& folder) { locked([&] { watching_.push_back(folder); }); }
  void capture(const pelago::ScreenshotCapture& capture) { locked([&] { captures_.push_back(capture.fileURL()); }); }
  void error(pelago::WatchError error) { locked([&] { errors_.push_back(error); }); }

  std::vector<fs::path> watched() const { return copy(watching_); }
  std::vector<fs::path> captures() const { return copy(captures_); }
  std::vector<pelago::WatchError> errors() const { return copy(errors_); }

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
};

inline bool waitForCaptures(const Events& events, std::size_t count) {
  return testing_support::waitUntil([&] { return events.captures().size() >= count; });
}

// Collects the program's log lines while it lives.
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

  long count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return std::count(lines_.begin(), lines_.end(), line);
  }
  long countStartingWith(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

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

inline std::shared_ptr<pelago::ScreenshotMonitor> makeMonitor(std::shared_ptr<pelago::Pasteboard> pasteboard,
                                                              pelago::ScreenshotMonitor::DirectoryResolver resolve,
                                                              const std::shared_ptr<Events>& events) {
  return pelago::ScreenshotMonitor::make(
      std::move(pasteboard), std::move(resolve), [events](const fs::path& folder) { events->watching(folder); },
      [events](const pelago::ScreenshotCapture& capture) { events->capture(capture); }, [] {},
      [events](pelago::WatchError error) { events->error(error); });
}

inline QByteArray pngOf(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::darkMagenta);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Saved as a screenshot tool does: written and marked under a hidden name, then renamed into place,
// so the file appears complete and its birth time is the moment it was written.
inline void saveScreenshot(const fs::path& path, QSize size = QSize(48, 32)) {
  const fs::path hidden = path.parent_path() / ("." + path.filename().string() + ".part");
  testing_support::writeFile(hidden, pngOf(size).toStdString());
  testing_support::markScreenshot(hidden);
  fs::rename(hidden, path);
}

}  // namespace monitor_test
