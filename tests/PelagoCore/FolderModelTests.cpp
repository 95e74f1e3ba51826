// SPDX-License-Identifier: GPL-3.0-or-later
// The folder model against the listing it stands in for, and the watcher's cut-off when the wall
// clock is stepped back after start.
#include "PelagoCore/FolderModel.h"

#include "PelagoCore/Error.h"
#include "PelagoCore/FolderSnapshot.h"
#include "PelagoCore/Platform/Images/Images.h"
#include "PelagoCore/ScreenshotWatcher.h"
#include "ManualClock.h"
#include "MemoryPasteboard.h"
#include "PipelineTestSupport.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::markScreenshot;
using testing_support::TempDir;
using testing_support::writeFile;

std::string png() { return testing_support::pngOf({8, 6}, Qt::darkCyan).toStdString(); }

// The fields the menu shows, for comparing two snapshots.
std::vector<std::string> described(const pelago::ScreenshotFolderSnapshot& snapshot) {
  std::vector<std::string> lines{std::to_string(snapshot.count) + " " + std::to_string(snapshot.totalBytes)};
  for (const pelago::ScreenshotFileInfo& info : snapshot.recent) {
    lines.push_back(info.fileURL.filename().string() + " " + std::to_string(info.byteCount));
  }
  return lines;
}

class FolderModelTest : public testing::Test {
 protected:
  // The model updated from the names of a change gives what a fresh listing gives.
  void expectAsListed(pelago::FolderModel& model) {
    EXPECT_EQ(described(model.snapshot()), described(pelago::screenshotFolderSnapshot(folder_)));
  }

  TempDir temp_;
  const fs::path folder_ = temp_ / "Shots";
};

TEST_F(FolderModelTest, UpdatesFromNamesGiveWhatAListingGives) {
  fs::create_directory(folder_);
  for (int i = 0; i < 12; ++i) testing_support::writeScreenshot(folder_ / ("Shot " + std::to_string(i) + ".png"), png());
  writeFile(folder_ / "notes.txt", "text");
  writeFile(folder_ / "Unmarked.png", png());
  pelago::FolderModel model(folder_);
  model.reload();
  expectAsListed(model);
  EXPECT_EQ(model.snapshot().count, 12);

  // Each change as a tool makes it, then the names its events would carry.
  fs::remove(folder_ / "Shot 3.png");
  markScreenshot(folder_ / "Unmarked.png");
  fs::rename(folder_ / "Shot 4.png", folder_ / "Renamed.PNG");
  testing_support::writeScreenshot(folder_ / "New.jpeg", png() + "tail");
  EXPECT_TRUE(model.update({"Shot 3.png", "Unmarked.png", "Shot 4.png", "Renamed.PNG", "New.jpeg", "New.jpeg"}));
  expectAsListed(model);
  EXPECT_EQ(model.snapshot().count, 13);

  // A change to a file that is no screenshot changes nothing the menu shows.
  writeFile(folder_ / "notes.txt", "more text");
  EXPECT_FALSE(model.update({"notes.txt", "gone.png"}));
  // Hidden entries are not listed, whatever the events say.
  testing_support::writeScreenshot(folder_ / ".hidden.png", png());
  EXPECT_FALSE(model.update({".hidden.png"}));
  expectAsListed(model);
}

// A full listing reads its entries on several threads, in slices: every entry is held once, with
// its own values.
TEST_F(FolderModelTest, AListingOfThousandsOfEntriesHoldsEachWithItsValues) {
  fs::create_directory(folder_);
  std::int64_t total = 0;
  for (int i = 0; i < 1500; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Shot %04d.png", i);
    const std::string bytes = png() + std::string(static_cast<std::size_t>(i % 97), 'x');
    if (i % 3 == 2) {
      writeFile(folder_ / name, bytes);  // unmarked
    } else {
      testing_support::writeScreenshot(folder_ / name, bytes);
      total += static_cast<std::int64_t>(bytes.size());
    }
  }
  for (int i = 0; i < 600; ++i) writeFile(folder_ / ("note " + std::to_string(i) + ".txt"), "text");
  pelago::FolderModel model(folder_);
  model.reload();
  EXPECT_EQ(model.size(), 2100u);
  const pelago::ScreenshotFolderSnapshot snapshot = model.snapshot();
  EXPECT_EQ(snapshot.count, 1000);
  EXPECT_EQ(snapshot.totalBytes, total);
  ASSERT_EQ(snapshot.recent.size(), 10u);
  EXPECT_EQ(snapshot.recent.front().fileURL.filename(), "Shot 1498.png");
  EXPECT_EQ(snapshot.recent.back().fileURL.filename(), "Shot 1485.png");

  // Asked to give up (its watcher stopping), a listing reads no further and holds nothing.
  const std::atomic<bool> abandon{true};
  EXPECT_FALSE(model.reload(&abandon));
  EXPECT_FALSE(model.loaded());
  EXPECT_EQ(model.size(), 0u);
  EXPECT_TRUE(model.reload());
  EXPECT_EQ(model.snapshot().count, 1000);
}

TEST_F(FolderModelTest, AFolderThatCannotBeListedThrowsAndHoldsNothing) {
  pelago::FolderModel model(folder_);
  EXPECT_THROW(model.reload(), pelago::Error);
  EXPECT_FALSE(model.loaded());
  EXPECT_FALSE(model.update({"Shot.png"}));
  EXPECT_EQ(model.size(), 0u);
}

// A real-time clock set back after start (an NTP step, a clock kept in local time) leaves every new
// file's birth time before the cut-off; the watcher notices the step and still copies what came
// after its start, but not what was there before.
TEST_F(FolderModelTest, AWallClockSteppedBackAfterStartDoesNotHideNewScreenshots) {
  pelago::installImageLimits();
  fs::create_directory(folder_);
  const fs::path staging = temp_ / "staging";
  fs::create_directory(staging);
  // There before the start, with a birth time that the step back makes look recent.
  testing_support::writeScreenshot(folder_ / "Before.png", png());
  auto clock = std::make_shared<testing_support::ManualClock>();
  auto pasteboard = std::make_shared<pelago::MemoryPasteboard>();
  testing_support::LogRecorder log;
  std::atomic<int> changes{0};
  std::vector<std::string> copied;
  std::mutex copiedLock;
  // Started with the clock 120 s ahead: the cut-off lies 120 s after the files' real times.
  auto watcher = pelago::ScreenshotWatcher::make(
      folder_, pasteboard, pelago::coarseNow() + 120s,
      [&](const pelago::ScreenshotCapture& capture) {
        std::lock_guard hold(copiedLock);
        copied.push_back(capture.fileURL().filename().string());
      },
      [&] { ++changes; }, [](pelago::WatchError) {}, [] {}, clock);
  watcher->start();
  clock->advance(150ms);

  // The clock is corrected; a screenshot arrives.
  clock->stepWallClock(-120s);
  const fs::path staged = staging / "After.png";
  testing_support::writeScreenshot(staged, png());
  fs::rename(staged, folder_ / "After.png");
  ASSERT_TRUE(testing_support::waitUntil([&] { return changes.load() >= 1; }));
  clock->advance(1s);
  // Another event makes the watcher scan again: the file that was there before stays alone.
  writeFile(folder_ / "nudge.txt", "");
  ASSERT_TRUE(testing_support::waitUntil([&] { return changes.load() >= 2; }));
  clock->advance(1s);
  watcher->stop();
  std::lock_guard hold(copiedLock);
  EXPECT_EQ(copied, std::vector<std::string>{"After.png"});
}

}  // namespace
