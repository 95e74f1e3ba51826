// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers for the suites built on PelagoCore and Qt: the program's log as it is written, and Qt text
// in failure messages. (TestSupport.h stays free of both, for the suites that run the built program.)
#include <QString>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

// Failure messages show Qt text as text.
void PrintTo(const QString& text, std::ostream* out);

namespace testing_support {

// The program's log lines while it lives, in order, from whichever thread logs them. One at a time:
// it replaces any other sink, and on destruction the log goes back to standard output.
class LogRecorder {
 public:
  LogRecorder();
  ~LogRecorder();
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  std::vector<std::string> lines() const;
  // The lines that begin with `prefix`, in order.
  std::vector<std::string> startingWith(const std::string& prefix) const;
  // How many lines are `line`; how many begin with `prefix`.
  long count(const std::string& line) const;
  long countStartingWith(const std::string& prefix) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace testing_support
