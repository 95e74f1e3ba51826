// SPDX-License-Identifier: GPL-3.0-or-later
// The whole road of a capture: a real folder, the monitor with its real watcher, and a clipboard in
// memory.
#include "MonitorTestSupport.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "MemoryPasteboard.h"

#include <gtest/gtest.h>

namespace {

using namespace monitor_test;
using pelago::WatchError;

class FolderToClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pelago::installImageLimits(); }
  void TearDown() override { monitor->stop(); }

  // The clipboard holds `file` as one item: its URL, and its picture as PNG and TIFF.
  void expectClipboardHolds(const fs::path& file, QSize size) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(pasteboard->data(pelago::PasteboardType::fileURL),
              (pelago::fileURLString(file) + QStringLiteral("\r\n")).toUtf8());
    for (const QString& type : {pelago::PasteboardType::png, pelago::PasteboardType::tiff}) {
      const std::optional<QByteArray> data = pasteboard->data(type);
      ASSERT_TRUE(data.has_value()) << type.toStdString();
      const std::optional<QImage> image = pelago::decodeImage(*data);
      ASSERT_TRUE(image.has_value()) << type.toStdString();
      EXPECT_EQ(image->size(), size);
    }
  }

  testing_support::TempDir root;
  const fs::path folder = root / "Screenshots";
  LogRecorder log;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::shared_ptr<pelago::MemoryPasteboard> pasteboard = std::make_shared<pelago::MemoryPasteboard>();
  std::shared_ptr<pelago::ScreenshotMonitor> monitor =
      makeMonitor(pasteboard, [folder = folder] { return folder; }, events);
};

TEST_F(FolderToClipboardTest, ScreenshotsReachTheClipboardAcrossAFolderRemovedAndCreatedAgain) {
  monitor->start(0.3);
  EXPECT_EQ(events->errors(), std::vector<WatchError>{WatchError::watchError});

  // The folder appears after the start: what is saved in it from then on is copied.
  fs::create_directory(folder);
  ASSERT_TRUE(testing_support::waitUntil([&] { return log.count("Watching: " + folder.string()) == 1; }));
  saveScreenshot(folder / "First.png", QSize(64, 48));
  ASSERT_TRUE(waitForCaptures(*events, 1));
  expectClipboardHolds(folder / "First.png", QSize(64, 48));
  EXPECT_EQ(log.countStartingWith("Copied: First.png \u2014 "), 1);

  fs::remove_all(folder);
  ASSERT_TRUE(testing_support::waitUntil([&] { return events->errors().size() == 2; }));
  fs::create_directory(folder);
  ASSERT_TRUE(testing_support::waitUntil([&] { return log.count("Watching: " + folder.string()) == 2; }));
  saveScreenshot(folder / "Second.png", QSize(30, 70));
  ASSERT_TRUE(waitForCaptures(*events, 2));
  expectClipboardHolds(folder / "Second.png", QSize(30, 70));

  EXPECT_EQ(events->captures(), (std::vector<fs::path>{folder / "First.png", folder / "Second.png"}));
  EXPECT_EQ(events->errors(), (std::vector<WatchError>{WatchError::watchError, WatchError::watchError}));
  EXPECT_EQ(log.countStartingWith("Copied: "), 2);
}

}  // namespace
