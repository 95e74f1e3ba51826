// SPDX-License-Identifier: GPL-3.0-or-later
// The main of every test suite: GoogleTest's own, plus an exit status that tells CTest a suite
// skipped something. CTest counts a suite as passed whenever it exits 0, so a suite whose tests all
// skipped (no compositor, not root, a program missing) would look green without having run. Here a
// suite that failed nothing but skipped a test exits with skippedExitCode, which the suites register
// as CTest's SKIP_RETURN_CODE, and prints one "Skipped here:" line per such test with its reason, for
// ./test.sh to judge. A test that skips because it runs in a child process of its suite (the
// launcher test of a Wayland or tray session checks that run itself) is not a skip of this machine.
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

class SkipReport : public testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const testing::TestInfo& test) override {
    if (!test.result()->Skipped()) return;
    std::string reason;
    for (int i = 0; i < test.result()->total_part_count(); ++i) {
      const testing::TestPartResult& part = test.result()->GetTestPartResult(i);
      if (part.skipped()) reason = part.message();
    }
    if (reason.rfind(testing_support::runsInsideSessionReason, 0) == 0) return;
    skipped_.push_back(std::string(test.test_suite_name()) + "." + test.name() + ": " + reason);
  }

  const std::vector<std::string>& skipped() const { return skipped_; }

 private:
  std::vector<std::string> skipped_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  auto* report = new SkipReport;  // owned by GoogleTest's listener list
  testing::UnitTest::GetInstance()->listeners().Append(report);
  const int status = RUN_ALL_TESTS();
  if (status != 0 || report->skipped().empty()) return status;
  const std::string suite = std::filesystem::path(argv[0]).filename().string();
  for (const std::string& line : report->skipped()) std::cout << "Skipped here: " << suite << ": " << line << '\n';
  return testing_support::skippedExitCode;
}
