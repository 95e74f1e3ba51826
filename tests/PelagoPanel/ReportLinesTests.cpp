// The menu's three report lines and the byte sizes in them.
#include "PelagoPanel/PelagoMenuMetricsView.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

namespace {

using namespace std::chrono_literals;
using pelago::PelagoMenuMetricsView;

struct ByteCase {
  std::int64_t bytes;
  const char* text;
};

class FormatBytesTest : public ::testing::TestWithParam<ByteCase> {};

TEST_P(FormatBytesTest, DecimalUnitsWithPrintfRounding) {
  EXPECT_EQ(PelagoMenuMetricsView::formatBytes(GetParam().bytes).toStdString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(WorkedValues, FormatBytesTest,
                         ::testing::Values(ByteCase{0, "0 KB"}, ByteCase{499, "0 KB"}, ByteCase{1'500, "2 KB"},
                                           ByteCase{2'500, "2 KB"}, ByteCase{999'999, "1000 KB"},
                                           ByteCase{1'000'000, "1.0 MB"}, ByteCase{2'345'678, "2.3 MB"},
                                           ByteCase{999'999'999, "1000.0 MB"},
                                           ByteCase{1'000'000'000, "1.0 GB"},
                                           ByteCase{12'345'678'901, "12.3 GB"}));

// QApplication adopts the user's locale for the C library; a German one writes "2,3".
TEST(FormatBytes, KeepsTheDecimalPointInALocaleWithADecimalComma) {
  if (!std::filesystem::exists("/usr/share/i18n/locales/de_DE") || !testing_support::programExists("localedef")) {
    GTEST_SKIP() << "needs localedef and the de_DE locale source";
  }
  testing_support::TempDir locales;
  int status = -1;
  testing_support::runProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", (locales / "de_DE.UTF-8").string()},
                              &status, 60000ms);
  ASSERT_EQ(status, 0);
  setenv("LOCPATH", locales.path().c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  char native[16];
  std::snprintf(native, sizeof native, "%.1f", 2.5);
  const QString text = PelagoMenuMetricsView::formatBytes(2'345'678);
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  ASSERT_STREQ(native, "2,5");
  EXPECT_EQ(text, "2.3 MB");
}

}  // namespace
