// SPDX-License-Identifier: GPL-3.0-or-later
// The menu's three report lines and the byte sizes in them.
#include "PanelTestSupport.h"
#include "MemoryPasteboard.h"
#include "PelagoPanel/PelagoMenuMetricsView.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

namespace {

using namespace std::chrono_literals;
using pelago::PanelWatchStatus;
using pelago::PasteboardRepresentation;
using pelago::PelagoMenuMetricsView;
namespace PasteboardType = pelago::PasteboardType;

// `image` encoded as `format`, padded with trailing bytes (which readers of the header never reach)
// to `length` bytes.
QByteArray encoded(const QImage& image, const char* format, qsizetype length) {
  // Checks here use EXPECT because gtest's ASSERT macros only compile in functions returning void,
  // so a failure is recorded and the bytes are still returned.
  QByteArray bytes = testing_support::encodedImage(image, format);
  EXPECT_FALSE(bytes.isEmpty()) << format;
  // An encoding longer than `length` would be cut short by the resize below, and the case would
  // then describe a damaged picture.
  EXPECT_LE(bytes.size(), length);
  // The explicit fill matters: resize() without it leaves the added bytes uninitialised.
  bytes.resize(length, '\0');
  return bytes;
}

// Sets only the two totals that the archive line is checked against; the recent files, thumbnails
// and preview keep their defaults.
pelago::ScreenshotMenuSnapshot folderOf(int count, std::int64_t totalBytes) {
  pelago::ScreenshotMenuSnapshot snapshot;
  snapshot.folder.count = count;
  snapshot.folder.totalBytes = totalBytes;
  return snapshot;
}

class ReportLinesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing_support::application(); }
  // gtest builds a new fixture object for each test, so every test starts with its own clipboard.
  pelago::MemoryPasteboard pasteboard;
};

TEST_F(ReportLinesTest, BeforeTheFirstMeasurementWithAnEmptyClipboard) {
  // With the fourth argument left out, a missing snapshot reads the same as a folder holding
  // nothing.
  const auto lines = PelagoMenuMetricsView::reportLines(std::nullopt, PanelWatchStatus::on,
                                                         PelagoMenuMetricsView::clipboardDescription(pasteboard));
  EXPECT_EQ(lines[0], "Status: Active");
  EXPECT_EQ(lines[1], "Archive: 0 screenshots - 0 KB");
  EXPECT_EQ(lines[2], "Clipboard item: None");
}

TEST_F(ReportLinesTest, StatusAndFolderLines) {
  const auto permission =
      PelagoMenuMetricsView::reportLines(folderOf(1, 2'345'678), PanelWatchStatus::permission, QString());
  EXPECT_EQ(permission[0], "Status: Permission Needed");
  EXPECT_EQ(permission[1], "Archive: 1 screenshot - 2.3 MB");
  const auto watchError =
      PelagoMenuMetricsView::reportLines(folderOf(12, 12'345'678'901), PanelWatchStatus::watchError, QString());
  EXPECT_EQ(watchError[0], "Status: Watch Error");
  EXPECT_EQ(watchError[1], "Archive: 12 screenshots - 12.3 GB");
  const auto none = PelagoMenuMetricsView::reportLines(folderOf(0, 0), PanelWatchStatus::on, QString());
  EXPECT_EQ(none[1], "Archive: 0 screenshots - 0 KB");
}

// While the folder is being counted: no count until there is one, and a folder that holds none
// still says 0.
TEST_F(ReportLinesTest, CountingShowsNoCountBeforeTheFirst) {
  // The counting text needs both a missing snapshot and the flag; once there is a snapshot, as in
  // the two checks below, the flag changes nothing.
  EXPECT_EQ(PelagoMenuMetricsView::reportLines(std::nullopt, PanelWatchStatus::on, QString(), true)[1],
            "Archive: counting screenshots\u2026");
  EXPECT_EQ(PelagoMenuMetricsView::reportLines(folderOf(0, 0), PanelWatchStatus::on, QString(), true)[1],
            "Archive: 0 screenshots - 0 KB");
  EXPECT_EQ(PelagoMenuMetricsView::reportLines(folderOf(3, 4'000), PanelWatchStatus::on, QString(), true)[1],
            "Archive: 3 screenshots - 4 KB");
}

struct ClipboardCase {
  const char* name;
  // A plain function pointer, so the lambdas below must not capture. The content is built when the
  // test body calls it, which makes a failed expectation in encoded() count against that case.
  std::vector<PasteboardRepresentation> (*content)();
  const char* line;
};

class ClipboardLineTest : public ReportLinesTest, public ::testing::WithParamInterface<ClipboardCase> {};

TEST_P(ClipboardLineTest, DescribesThePNGElseTheTIFFData) {
  // Fatal on purpose: after a failed write the clipboard would be empty, and the cases expecting
  // "None" would pass without testing anything.
  ASSERT_TRUE(pasteboard.writeItem(GetParam().content()));
  const QString description = PelagoMenuMetricsView::clipboardDescription(pasteboard);
  const auto lines = PelagoMenuMetricsView::reportLines(std::nullopt, PanelWatchStatus::on, description);
  EXPECT_EQ(lines[2].toStdString(), GetParam().line);
}

// The two pictures differ in size so that the line reveals which representation was described.
const QImage wide = panel_testing::solidImage({30, 20}, Qt::red);
const QImage tall = panel_testing::solidImage({40, 50}, Qt::blue);
const QByteArray fileURL = "file:///home/user/Screenshot%201.png\r\n";

INSTANTIATE_TEST_SUITE_P(
    Contents, ClipboardLineTest,
    ::testing::Values(
        ClipboardCase{"FullHDPNG",
                      [] {
                        // The size is the length of the data, padding included: 1'234'567 bytes
                        // give 1.2 MB. The dimensions come from the picture itself.
                        return std::vector<PasteboardRepresentation>{
                            {PasteboardType::png,
                             encoded(panel_testing::solidImage({1920, 1080}, Qt::gray), "png", 1'234'567)}};
                      },
                      "Clipboard item: 1.2 MB - 1920 x 1080 px"},
        ClipboardCase{"PNGPreferredToTIFF",
                      [] {
                        // Reading the TIFF instead would give "9 KB - 40 x 50 px"; the file URL
                        // listed first must not matter either.
                        return std::vector<PasteboardRepresentation>{{PasteboardType::fileURL, fileURL},
                                                                     {PasteboardType::png, encoded(wide, "png", 3'000)},
                                                                     {PasteboardType::tiff, encoded(tall, "tiff", 9'000)}};
                      },
                      "Clipboard item: 3 KB - 30 x 20 px"},
        ClipboardCase{"TIFFAlone",
                      [] {
                        return std::vector<PasteboardRepresentation>{{PasteboardType::tiff, encoded(tall, "tiff", 9'000)}};
                      },
                      "Clipboard item: 9 KB - 40 x 50 px"},
        ClipboardCase{"UnreadablePNG",
                      [] {
                        // The TIFF beside it is readable, yet the answer is "None": the PNG is
                        // chosen because it is present, and failing to read it does not fall back
                        // to the TIFF.
                        return std::vector<PasteboardRepresentation>{{PasteboardType::png, QByteArray(5'000, 'x')},
                                                                     {PasteboardType::tiff, encoded(tall, "tiff", 9'000)}};
                      },
                      "Clipboard item: None"},
        ClipboardCase{"TextAlone",
                      [] {
                        // Text that looks like dimensions must not be taken for a picture's.
                        return std::vector<PasteboardRepresentation>{{QStringLiteral("text/plain"), "1920 x 1080"}};
                      },
                      "Clipboard item: None"},
        ClipboardCase{"FileURLAlone",
                      [] { return std::vector<PasteboardRepresentation>{{PasteboardType::fileURL, fileURL}}; },
                      "Clipboard item: None"}),
    testing_support::CaseName());

struct ByteCase {
  std::int64_t bytes;
  const char* text;
};

class FormatBytesTest : public ::testing::TestWithParam<ByteCase> {};

TEST_P(FormatBytesTest, DecimalUnitsWithPrintfRounding) {
  EXPECT_EQ(PelagoMenuMetricsView::formatBytes(GetParam().bytes).toStdString(), GetParam().text);
}

// The unit is chosen before rounding, so 999'999 bytes stay in KB and 999.999 rounds up to "1000
// KB". Exact halves go to the even digit: 1.5 and 2.5 both become "2". KB show no decimals, MB and
// GB one.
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
  // Starts as a failure value, so the assertion below passes only if the run reports a status of
  // 0.
  int status = -1;
  testing_support::runProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", (locales / "de_DE.UTF-8").string()},
                              &status, 60000ms);
  ASSERT_EQ(status, 0);
  // glibc looks for compiled locales in LOCPATH, so it has to be set before setlocale() asks for
  // the one just built.
  setenv("LOCPATH", locales.path().c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  char native[16];
  // The control: it shows that the C library really writes a comma now. Otherwise the "2.3 MB"
  // check would prove nothing.
  std::snprintf(native, sizeof native, "%.1f", 2.5);
  // Must run while the German locale is still in force.
  const QString text = PelagoMenuMetricsView::formatBytes(2'345'678);
  // The locale is reset ahead of the checks because a failing ASSERT leaves the test at once, and
  // later tests would then run with the decimal comma.
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  ASSERT_STREQ(native, "2,5");
  EXPECT_EQ(text, "2.3 MB");
}

}  // namespace
