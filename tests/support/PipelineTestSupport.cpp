// SPDX-License-Identifier: GPL-3.0-or-later
#include "PipelineTestSupport.h"

#include "PelagoCore/Log.h"

#include <algorithm>

// Prints Qt text in quotes for failure messages, and records log lines through a sink that lives
// exactly as long as its recorder. The sink appends under a mutex, and readers copy or count under
// the same one.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace testing_support {

LogRecorder::LogRecorder() {
  pelago::setLogSink([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  });
}

LogRecorder::~LogRecorder() { pelago::setLogSink({}); }

std::vector<std::string> LogRecorder::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> LogRecorder::startingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  // lines() locks and returns a copy, so the mutex must not be held here.
  for (const std::string& line : lines()) {
    // Searching backwards from position 0 can match only at the start of the line.
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

long LogRecorder::count(const std::string& line) const {
  std::lock_guard lock(mutex_);
  return std::count(lines_.begin(), lines_.end(), line);
}

long LogRecorder::countStartingWith(const std::string& prefix) const {
  return static_cast<long>(startingWith(prefix).size());
}

void LogRecorder::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace testing_support
