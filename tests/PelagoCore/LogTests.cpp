// SPDX-License-Identifier: GPL-3.0-or-later
// The log never holds up the thread that logs: standard output that nobody reads takes what fits,
// the lines beyond are dropped and counted once output moves again, and the lines that get out are
// whole and in order.
#include "PelagoCore/Log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Standard output as a pipe while it lives (and the test's own output goes nowhere).
class PipedStandardOutput {
 public:
  PipedStandardOutput() {
    // A write the log still has under way when the pipe closes fails instead of ending the suite.
    std::signal(SIGPIPE, SIG_IGN);
    std::fflush(stdout);
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    read_ = ends[0];
    saved_ = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
  }
  ~PipedStandardOutput() {
    restore();
    close(read_);
  }
  PipedStandardOutput(const PipedStandardOutput&) = delete;
  PipedStandardOutput& operator=(const PipedStandardOutput&) = delete;

  // Everything that arrives until the last writing end is gone.
  std::string readAll() const {
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = read(read_, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    return got;
  }

  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }

 private:
  int read_ = -1;
  int saved_ = -1;
};

TEST(Log, OutputThatNobodyReadsHoldsNoCallerAndTheDroppedLinesAreCounted) {
  constexpr int lineCount = 20000;  // two megabytes: far more than a pipe and the log hold
  const std::string padding(90, 'x');
  PipedStandardOutput output;
  // Nobody reads yet: every call returns all the same.
  for (int i = 0; i < lineCount; ++i) pelago::logLine("line " + std::to_string(i) + " " + padding);

  // Reading lets the log write what it held back, with a count after each run of dropped lines.
  std::string text;
  std::thread reader([&] { text = output.readAll(); });
  const bool flushed = pelago::flushLog(10s);
  output.restore();  // the pipe's last writing end
  reader.join();

  EXPECT_TRUE(flushed);
  const std::regex countLine(R"(^(\d+) lines? dropped$)");
  int expected = 0;
  long dropped = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch count;
    if (std::regex_match(line, count, countLine)) {
      dropped += std::stol(count[1]);
      expected += static_cast<int>(std::stol(count[1]));
      continue;
    }
    ASSERT_EQ(line, "line " + std::to_string(expected) + " " + padding) << "lines whole and in order";
    ++expected;
  }
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(expected, lineCount) << "every line written or counted";
}

}  // namespace
