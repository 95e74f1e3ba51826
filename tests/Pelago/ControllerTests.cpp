// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Login/LaunchAtLogin.h"
#include "Pelago/PelagoApp.h"
#include "Pelago/Tray/StatusItem.h"
#include "Pelago/Menu/StatusMenu.h"
#include "PelagoBin/BinGrid.h"
#include "PelagoBin/BinPanel.h"
#include "PelagoBin/PelagoBin.h"
#include "PelagoCore/ClipboardCopy.h"
#include "PelagoCore/Platform/Images/Images.h"
#include "MemoryPasteboard.h"
#include "PelagoPanel/PelagoMenuMetricsView.h"

#include "AppTestSupport.h"
#include "TestPictures.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QImage>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <semaphore>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::CaseName;
using testing_support::LogRecorder;
using app_testing::pumpFor;
using app_testing::pumpUntil;
using pelago::PanelWatchStatus;
using pelago::PelagoApp;
using testing_support::TempDir;

// Stands in for the folder measurement. Each measurement returns a snapshot whose count is its own
// number (1 for the first), so a test can tell which one the controller shows. While held, every
// measurement waits for a release() of its own. With steps, it reports a snapshot counting 100 more
// before it waits and one counting 200 more after.
class Measurements {
 public:
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    ++permits_;
    changed_.notify_all();
  }
  void releaseAll() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  void failNextWith(pelago::Error error) {
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(error));
  }
  void reportSteps() {
    std::lock_guard lock(mutex_);
    steps_ = true;
  }
  // Each measurement then hands `work` on as its shared thumbnail cache's writes, as the real one
  // does: to the controller's deferSharedWrites, else run before it returns.
  void handOverWrites(pelago::DeferredWork work) {
    std::lock_guard lock(mutex_);
    writes_ = std::move(work);
  }
  int started() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(folders_.size());
  }
  // For each measurement, whether it was given the watcher's complete listing of its folder.
  std::vector<bool> givenListings() const {
    std::lock_guard lock(mutex_);
    return givenListings_;
  }
  std::vector<fs::path> folders() const {
    std::lock_guard lock(mutex_);
    return folders_;
  }

  // Runs on the metrics queue.
  pelago::ScreenshotMenuSnapshot measure(const fs::path& folder, const pelago::MenuSnapshotOptions& options) {
    std::unique_lock lock(mutex_);
    folders_.push_back(folder);
    givenListings_.push_back(options.listed && options.listed->complete && options.listed->folder == folder);
    const int number = static_cast<int>(folders_.size());
    const auto step = [&](int count) {
      pelago::ScreenshotMenuSnapshot snapshot;
      snapshot.folder.count = count;
      if (steps_) options.progress(snapshot);
    };
    step(100 + number);
    changed_.wait(lock, [&] { return !held_ || permits_ > 0; });
    if (held_) --permits_;
    step(200 + number);
    if (!failures_.empty()) {
      pelago::Error failure = failures_.front();
      failures_.pop_front();
      throw failure;
    }
    pelago::ScreenshotMenuSnapshot snapshot;
    snapshot.folder.count = number;
    pelago::DeferredWork writes = writes_;
    lock.unlock();
    if (writes && options.deferSharedWrites) {
      options.deferSharedWrites(std::move(writes));
    } else if (writes) {
      writes();
    }
    return snapshot;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool steps_ = false;
  int permits_ = 0;
  std::deque<pelago::Error> failures_;
  std::vector<fs::path> folders_;
  std::vector<bool> givenListings_;
  pelago::DeferredWork writes_;
};

// The folder the monitor is told to watch, and how often it asked.
class FolderChoice {
 public:
  explicit FolderChoice(fs::path folder) : folder_(std::move(folder)) {}
  fs::path resolve() {
    std::lock_guard lock(mutex_);
    ++resolutions_;
    return folder_;
  }
  int resolutions() const {
    std::lock_guard lock(mutex_);
    return resolutions_;
  }

 private:
  mutable std::mutex mutex_;
  fs::path folder_;
  int resolutions_ = 0;
};

void writeScreenshot(const fs::path& path, QSize size = {40, 30}) {
  testing_support::writeScreenshot(path, testing_support::pngOf(size, Qt::darkCyan).toStdString());
}

std::string text(const QAction* action) { return action->text().toStdString(); }

class ControllerTest : public testing::Test {
 protected:
  ControllerTest() {
    testing_support::application();
    fs::create_directories(folder_);
  }

  ~ControllerTest() override {
    measurements_->releaseAll();
    controller_.reset();
  }

  PelagoApp& make() {
    PelagoApp::Services services;
    services.pasteboard = pasteboard_;
    services.resolveDirectory = [choice = choice_] { return choice->resolve(); };
    services.measure = [measurements = measurements_](const fs::path& folder, const pelago::MenuSnapshotOptions& options) {
      return measurements->measure(folder, options);
    };
    if (realMeasurements_) {
      // The real measurement, without the user's shared thumbnail cache.
      services.measure = [started = realStarted_](const fs::path& folder, const pelago::MenuSnapshotOptions& options) {
        ++*started;
        return pelago::screenshotMenuSnapshot(folder, options);
      };
    }
    services.openFolder = [this](const fs::path& folder, std::function<void(bool)> done) {
      opened_.push_back(folder);
      done(openSucceeds_);
    };
    services.loginItems = loginItems_;
    services.bundle = pelago::ApplicationBundle{"/usr/bin/pelago", true};
    controller_ = PelagoApp::make(pelago::SingleInstanceLock::acquire(root_ / "test.lock"), std::move(services));
    return *controller_;
  }

  PelagoApp& launch() {
    make().applicationDidFinishLaunching();
    return *controller_;
  }

  // Waits until no measurement is in flight and nothing more is asked for.
  void settle() {
    int seen = -1;
    while (seen != measurements_->started()) {
      seen = measurements_->started();
      pumpFor(200ms);
    }
  }

  QAction* menuItem(const QString& title) const {
    for (QAction* action : controller_->menu().actions()) {
      if (action->text() == title) return action;
    }
    return nullptr;
  }

  TempDir root_;
  const fs::path folder_ = root_ / "Shots";
  const fs::path otherFolder_ = root_ / "Other";
  std::shared_ptr<pelago::MemoryPasteboard> pasteboard_ = std::make_shared<pelago::MemoryPasteboard>();
  std::shared_ptr<FolderChoice> choice_ = std::make_shared<FolderChoice>(folder_);
  std::shared_ptr<Measurements> measurements_ = std::make_shared<Measurements>();
  std::shared_ptr<app_testing::FakeLoginItems> loginItems_ = std::make_shared<app_testing::FakeLoginItems>();
  bool realMeasurements_ = false;  // the real measurement instead of measurements_
  std::shared_ptr<std::atomic<int>> realStarted_ = std::make_shared<std::atomic<int>>(0);  // how many began
  std::vector<fs::path> opened_;
  bool openSucceeds_ = true;
  LogRecorder log_;
  std::shared_ptr<PelagoApp> controller_;
};

TEST_F(ControllerTest, LaunchLogsTheWatchedFolderBeforeRunning) {
  PelagoApp& app = make();
  log_.clear();
  app.applicationDidFinishLaunching();
  // Before the first measurement has arrived: no count of 0 that nobody counted.
  EXPECT_EQ(text(app.reportItems()[0]), "Status: Active");
  EXPECT_EQ(text(app.reportItems()[1]), "Archive: counting screenshots\u2026");
  EXPECT_EQ(text(app.reportItems()[2]), "Clipboard item: None");
  EXPECT_FALSE(app.metricsView().preview().fileURL().has_value());

  const std::vector<std::string> lines = log_.lines();
  const auto watching = std::find(lines.begin(), lines.end(), "Watching: " + folder_.string());
  ASSERT_NE(watching, lines.end());
  ASSERT_LE(std::distance(watching, lines.end()), 3);
  EXPECT_EQ(*(watching + 1), "Pelago running");
  EXPECT_EQ(*(watching + 2), "Waiting for screenshots...");
  EXPECT_EQ(log_.startingWith("No system tray is available").size(), 1u) << "the offscreen platform has no tray";

  ASSERT_TRUE(pumpUntil([&] { return app.menuSnapshot().has_value(); }));
  EXPECT_EQ(app.directory(), folder_);
  EXPECT_EQ(app.status(), PanelWatchStatus::on);
  EXPECT_EQ(text(app.reportItems()[1]).rfind("Archive: ", 0), 0u);
  EXPECT_NE(text(app.reportItems()[1]), "Archive: 0 screenshots - 0 KB");
}

TEST_F(ControllerTest, ManyRequestsDuringAMeasurementGiveExactlyOneMore) {
  PelagoApp& app = make();
  measurements_->hold();
  app.refreshFolderSnapshot();
  ASSERT_TRUE(pumpUntil([&] { return measurements_->started() == 1; }));
  for (int i = 0; i < 5; ++i) app.refreshFolderSnapshot();
  measurements_->release();
  ASSERT_TRUE(pumpUntil([&] { return measurements_->started() == 2; }));
  measurements_->release();
  pumpFor(300ms);
  EXPECT_EQ(measurements_->started(), 2);
  ASSERT_TRUE(app.menuSnapshot().has_value());
  EXPECT_EQ(app.menuSnapshot()->folder.count, 2);

  // Idle again: the next request starts a measurement at once.
  app.refreshFolderSnapshot();
  EXPECT_TRUE(pumpUntil([&] { return measurements_->started() == 3; }));
}

// A program rewriting a file of the folder every 100 ms for 3 s: the newest screenshot is measured
// again about twice a second, neither at every change nor never; a file that is no screenshot is
// never measured.
struct BusyFile {
  const char* label;
  const char* name;
  bool screenshot;
};

class BusyFolderTest : public ControllerTest, public testing::WithParamInterface<BusyFile> {};

TEST_P(BusyFolderTest, IsMeasuredAboutTwiceASecondOnlyWhenTheNewestScreenshotChanges) {
  const fs::path file = folder_ / GetParam().name;
  writeScreenshot(folder_ / "Before.png");
  launch();
  settle();
  const int before = measurements_->started();
  std::atomic<bool> ended{false};
  std::thread noise([&] {
    for (int i = 0; i < 30; ++i) {
      if (GetParam().screenshot) {
        writeScreenshot(file, {40 + i, 30});
      } else {
        testing_support::writeFile(file, std::to_string(i));
      }
      std::this_thread::sleep_for(100ms);
    }
    ended = true;
  });
  pumpUntil([&] { return ended.load(); }, 10s);
  noise.join();
  pumpFor(700ms);
  const int during = measurements_->started() - before;
  if (GetParam().screenshot) {
    EXPECT_GE(during, 2) << "the changes put the measurement off";
    EXPECT_LE(during, 10) << "every change was measured";
  } else {
    EXPECT_EQ(during, 0) << "a file that is no screenshot was measured";
  }
  EXPECT_TRUE(std::ranges::all_of(measurements_->givenListings(), std::identity())) << "a measurement listed the folder";
}

INSTANTIATE_TEST_SUITE_P(Files, BusyFolderTest,
                         testing::Values(BusyFile{"Text", "notes.txt", false}, BusyFile{"Screenshot", "Busy.png", true},
                                         BusyFile{"Download", "Busy.PNG.part", false}),
                         [](const testing::TestParamInfo<BusyFile>& file) { return std::string(file.param.label); });

// Twelve screenshots, the oldest deleted: the count and size follow at once, from the watcher's
// model, and the ten newest are not measured again; a new screenshot is.
TEST_F(ControllerTest, ACountChangeOutsideTheNewestIsShownWithoutMeasuring) {
  for (int i = 0; i < 12; ++i) {
    writeScreenshot(folder_ / ("Shot " + std::to_string(i) + ".png"), {40 + i, 30});
    std::this_thread::sleep_for(5ms);  // distinct birth times: Shot 0 is the oldest
  }
  realMeasurements_ = true;
  PelagoApp& app = launch();
  const auto complete = [&] {
    return app.menuSnapshot() && !app.menuSnapshot()->recentThumbnails.empty() &&
           std::ranges::all_of(app.menuSnapshot()->recentThumbnails, [](const auto& image) { return image.has_value(); });
  };
  ASSERT_TRUE(pumpUntil([&] { return complete() && app.menuSnapshot()->folder.count == 12; }, 10s));
  pumpFor(300ms);
  const int measured = realStarted_->load();
  const std::int64_t total = app.menuSnapshot()->folder.totalBytes;
  const std::int64_t oldest = static_cast<std::int64_t>(fs::file_size(folder_ / "Shot 0.png"));

  fs::remove(folder_ / "Shot 0.png");
  ASSERT_TRUE(pumpUntil([&] { return text(app.reportItems()[1]).rfind("Archive: 11 screenshots", 0) == 0; }, 5s))
      << text(app.reportItems()[1]);
  EXPECT_EQ(app.menuSnapshot()->folder.totalBytes, total - oldest);
  pumpFor(800ms);
  EXPECT_EQ(realStarted_->load(), measured) << "the unchanged newest files were measured again";
  EXPECT_TRUE(complete());

  writeScreenshot(folder_ / "Shot 12.png", {60, 30});
  ASSERT_TRUE(pumpUntil([&] { return complete() && app.menuSnapshot()->folder.count == 12; }, 5s));
  EXPECT_EQ(app.menuSnapshot()->folder.recent.front().fileURL, folder_ / "Shot 12.png");
  EXPECT_GT(realStarted_->load(), measured);
}

TEST_F(ControllerTest, ANewFolderDropsTheOldMeasurement) {
  PelagoApp& app = make();
  measurements_->hold();
  app.watching(folder_);
  ASSERT_TRUE(pumpUntil([&] { return measurements_->started() == 1; }));
  app.watching(otherFolder_);
  EXPECT_EQ(app.directory(), otherFolder_);
  EXPECT_FALSE(app.menuSnapshot().has_value());

  measurements_->release();  // the old folder's result: dropped
  ASSERT_TRUE(pumpUntil([&] { return measurements_->started() == 2; }));
  pumpFor(100ms);
  EXPECT_FALSE(app.menuSnapshot().has_value());

  measurements_->release();
  ASSERT_TRUE(pumpUntil([&] { return app.menuSnapshot().has_value(); }));
  EXPECT_EQ(app.menuSnapshot()->folder.count, 2);
  EXPECT_EQ(measurements_->folders(), (std::vector<fs::path>{folder_, otherFolder_}));
}

// At start the monitor reports the folder twice (before its watcher starts and once it has): the
// measurement begun at the first report is shown, not dropped for one that would start only after it.
TEST_F(ControllerTest, ASecondReportOfTheMeasuredFolderKeepsTheMeasurementUnderWay) {
  measurements_->reportSteps();
  measurements_->hold();
  PelagoApp& app = launch();
  ASSERT_TRUE(pumpUntil([&] { return app.menuSnapshot().has_value(); }));
  EXPECT_EQ(app.menuSnapshot()->folder.count, 101) << "the first step of the first measurement";
  app.watching(folder_);  // as the monitor's second report does, should it come later
  measurements_->release();
  // The reports asked for one more measurement, which runs after it, once.
  ASSERT_TRUE(pumpUntil([&] { return measurements_->started() == 2; }));
  measurements_->releaseAll();
  ASSERT_TRUE(pumpUntil([&] { return app.menuSnapshot()->folder.count == 2; }));
  pumpFor(200ms);
  EXPECT_EQ(measurements_->started(), 2);
}

// A click on the icon just after start, with thousands of screenshots in the folder: the first
// count the menu shows is the true one, and no measurement after it shows another (how many run
// depends on the folder's events, which this does not pin down).
TEST_F(ControllerTest, AClickJustAfterStartShowsTheTrueCount) {
  constexpr int files = 5000;
  const std::string bytes = testing_support::pngOf({8, 6}, Qt::darkCyan).toStdString();
  for (int i = 0; i < files; ++i) testing_support::writeScreenshot(folder_ / ("Shot " + std::to_string(i) + ".png"), bytes);
  realMeasurements_ = true;
  PelagoApp& app = launch();
  app.menu().popUpAt(QRect());
  std::vector<int> shown;
  ASSERT_TRUE(pumpUntil(
      [&] {
        if (app.menuSnapshot() && (shown.empty() || shown.back() != app.menuSnapshot()->folder.count)) {
          shown.push_back(app.menuSnapshot()->folder.count);
        }
        return app.menuSnapshot() && app.menuSnapshot()->recentThumbnails.size() == 10 &&
               std::ranges::all_of(app.menuSnapshot()->recentThumbnails, [](const auto& image) { return image.has_value(); });
      },
      20s));
  EXPECT_EQ(shown, std::vector<int>{files});
  EXPECT_EQ(text(app.reportItems()[1]).rfind("Archive: 5000 screenshots", 0), 0u) << text(app.reportItems()[1]);
  app.menu().hide();
}

TEST_F(ControllerTest, TheSameFolderKeepsItsSnapshotUntilTheNewOne) {
  PelagoApp& app = make();
  app.watching(folder_);
  ASSERT_TRUE(pumpUntil([&] { return app.menuSnapshot().has_value(); }));
  app.didFail(pelago::WatchError::watchError);
  EXPECT_EQ(app.status(), PanelWatchStatus::watchError);
  EXPECT_EQ(text(app.reportItems()[0]), "Status: Watch Error");

  measurements_->hold();
  app.watching(folder_);
  EXPECT_EQ(app.status(), PanelWatchStatus::on);
  ASSERT_TRUE(pumpUntil([&] { return measurements_->started() == 2; }));
  ASSERT_TRUE(app.menuSnapshot().has_value());
  EXPECT_EQ(app.menuSnapshot()->folder.count, 1);
  measurements_->release();
  ASSERT_TRUE(pumpUntil([&] { return app.menuSnapshot()->folder.count == 2; }));
  EXPECT_EQ(text(app.reportItems()[0]), "Status: Active");
}

// The menu shows each step of a measurement while it runs (the count before the pictures), and
// none of a measurement whose folder was replaced meanwhile.
TEST_F(ControllerTest, StepsOfAMeasurementShowAsTheyComeAndStaleOnesAreDropped) {
  measurements_->reportSteps();
  measurements_->hold();
  PelagoApp& app = make();
  app.watching(folder_);
  ASSERT_TRUE(pumpUntil([&] { return app.menuSnapshot().has_value(); }));
  EXPECT_EQ(app.menuSnapshot()->folder.count, 101) << "the first step, while the measurement is held";
  EXPECT_EQ(text(app.reportItems()[1]).rfind("Archive: 101 screenshots", 0), 0u) << text(app.reportItems()[1]);
  measurements_->release();
  ASSERT_TRUE(pumpUntil([&] { return app.menuSnapshot()->folder.count == 1; }));
  settle();

  app.refreshFolderSnapshot();
  ASSERT_TRUE(pumpUntil([&] { return app.menuSnapshot()->folder.count == 102; }));
  app.watching(otherFolder_);  // a new generation: the rest of measurement 2 is dropped
  std::vector<int> shown;
  measurements_->releaseAll();
  ASSERT_TRUE(pumpUntil([&] {
    if (app.menuSnapshot() && (shown.empty() || shown.back() != app.menuSnapshot()->folder.count)) {
      shown.push_back(app.menuSnapshot()->folder.count);
    }
    return !shown.empty() && shown.back() == 3;
  }));
  for (const int count : shown) {
    EXPECT_NE(count, 202);
    EXPECT_NE(count, 2);
  }
}

struct FailureCase {
  const char* name;
  int errorNumber;
  PanelWatchStatus status;
  const char* errorLine;
};

class ControllerFailureTest : public ControllerTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(ControllerFailureTest, AFailedMeasurementSetsTheStatusAndKeepsTheSnapshot) {
  PelagoApp& app = make();
  app.refreshFolderSnapshot();
  ASSERT_TRUE(pumpUntil([&] { return app.menuSnapshot().has_value(); }));
  const pelago::Error failure = pelago::Error::file(GetParam().errorNumber, folder_.string());
  measurements_->failNextWith(failure);
  log_.clear();
  app.refreshFolderSnapshot();
  ASSERT_TRUE(pumpUntil([&] { return app.status() == GetParam().status; }));
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"Error measuring screenshots: " + failure.description(),
                                                     GetParam().errorLine}));
  ASSERT_TRUE(app.menuSnapshot().has_value());
  EXPECT_EQ(app.menuSnapshot()->folder.count, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ControllerFailureTest,
    testing::Values(FailureCase{"NoPermission", EACCES, PanelWatchStatus::permission, "Pelago error: permissionNeeded"},
                    FailureCase{"Vanished", ENOENT, PanelWatchStatus::watchError, "Pelago error: watchError"}),
    CaseName());

// A measurement's entries for the shared thumbnail cache are written on a thread of their own, and
// its result reaches the menu without waiting for them: here the writes wait for the result.
TEST_F(ControllerTest, SharedCacheEntriesAreWrittenApartFromTheMeasurement) {
  std::promise<void> resultShown;
  std::shared_future<void> shown = resultShown.get_future().share();
  const auto writer = std::make_shared<std::promise<std::thread::id>>();
  std::future<std::thread::id> written = writer->get_future();
  measurements_->handOverWrites([shown, writer] {
    shown.wait_for(10s);
    writer->set_value(std::this_thread::get_id());
  });
  PelagoApp& app = make();
  app.refreshFolderSnapshot();
  ASSERT_TRUE(pumpUntil([&] { return app.menuSnapshot().has_value(); })) << "the result waited for the writes";
  resultShown.set_value();
  ASSERT_EQ(written.wait_for(5s), std::future_status::ready);
  EXPECT_NE(written.get(), std::this_thread::get_id());
  measurements_->handOverWrites({});
}

TEST_F(ControllerTest, AFailureOfAnOlderFolderChangesNothing) {
  PelagoApp& app = make();
  measurements_->hold();
  measurements_->failNextWith(pelago::Error::file(EACCES, folder_.string()));
  app.refreshFolderSnapshot();
  ASSERT_TRUE(pumpUntil([&] { return measurements_->started() == 1; }));
  app.watching(otherFolder_);
  measurements_->releaseAll();
  ASSERT_TRUE(pumpUntil([&] { return app.menuSnapshot().has_value(); }));
  EXPECT_EQ(log_.startingWith("Error measuring screenshots: ").size(), 1u);
  EXPECT_TRUE(log_.startingWith("Pelago error: ").empty());
  EXPECT_EQ(app.status(), PanelWatchStatus::on);
}

TEST_F(ControllerTest, ACaptureGoesToTheBinAndClearsAnError) {
  PelagoApp& app = make();
  app.didFail(pelago::WatchError::permissionNeeded);
  EXPECT_EQ(log_.lines().back(), "Pelago error: permissionNeeded");
  EXPECT_EQ(text(app.reportItems()[0]), "Status: Permission Needed");
  const fs::path shot = folder_ / "Shot.png";
  writeScreenshot(shot);
  app.didCapture(pelago::ScreenshotCapture(shot, 100, pelago::coarseNow()));
  EXPECT_EQ(app.bin().references().urls(), std::vector<fs::path>{shot});
  EXPECT_EQ(app.status(), PanelWatchStatus::on);
  EXPECT_EQ(text(app.reportItems()[0]), "Status: Active");
  EXPECT_TRUE(pumpUntil([&] { return measurements_->started() == 1; }));
}

TEST_F(ControllerTest, ACopyFromTheMenuLogsTheBytesAndTouchesNothingElse) {
  PelagoApp& app = launch();
  settle();
  app.didFail(pelago::WatchError::watchError);
  // Outside the watched folder, so that only the menu's copy touches it.
  const fs::path shot = root_ / "Menu Shot.png";
  writeScreenshot(shot, {64, 48});
  const int before = measurements_->started();
  app.menu().popUpAt(QRect());
  ASSERT_TRUE(pumpUntil([&] { return app.menu().isVisible(); }));
  log_.clear();

  app.copyScreenshot(shot);
  EXPECT_FALSE(app.menu().isVisible());
  ASSERT_TRUE(pumpUntil([&] { return !log_.startingWith("Copied: ").empty(); }));
  EXPECT_EQ(log_.startingWith("Copied: "),
            std::vector<std::string>{"Copied: Menu Shot.png \u2014 " + std::to_string(fs::file_size(shot)) + " bytes"});
  ASSERT_EQ(pasteboard_->items().size(), 1u);
  EXPECT_EQ(pasteboard_->data(pelago::PasteboardType::png)->toStdString(), testing_support::readFile(shot));
  // The clipboard line is rendered anew; the Bin, the status and the snapshot stay as they were.
  ASSERT_TRUE(pumpUntil([&] { return text(app.reportItems()[2]).find("64 x 48 px") != std::string::npos; }));
  EXPECT_TRUE(app.bin().references().urls().empty());
  EXPECT_EQ(app.status(), PanelWatchStatus::watchError);
  pumpFor(200ms);
  EXPECT_EQ(measurements_->started(), before);
}

TEST_F(ControllerTest, ACopyOfADeletedFileLogsAndMeasuresAgain) {
  PelagoApp& app = launch();
  settle();
  const int before = measurements_->started();
  app.menu().popUpAt(QRect());
  ASSERT_TRUE(pumpUntil([&] { return app.menu().isVisible(); }));
  app.copyScreenshot(folder_ / "gone.png");
  EXPECT_FALSE(app.menu().isVisible());
  ASSERT_TRUE(pumpUntil([&] { return measurements_->started() == before + 1; }));
  const auto lines = log_.startingWith("Cannot copy gone.png: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_GT(lines[0].size(), std::string("Cannot copy gone.png: ").size());
  EXPECT_TRUE(pasteboard_->items().empty());
}

TEST_F(ControllerTest, TheMenuHasItsItemsInOrder) {
  PelagoApp& app = launch();
  const QList<QAction*> items = app.menu().actions();
  ASSERT_EQ(items.size(), 13);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i], app.reportItems()[static_cast<size_t>(i)]);
    EXPECT_FALSE(items[i]->isEnabled());
  }
  EXPECT_TRUE(items[3]->isSeparator());
  auto* metricsItem = qobject_cast<QWidgetAction*>(items[4]);
  ASSERT_NE(metricsItem, nullptr);
  EXPECT_EQ(metricsItem->defaultWidget(), &app.metricsView());
  EXPECT_EQ(items[5]->text(), "Expand Bin");
  EXPECT_TRUE(items[6]->isSeparator());
  EXPECT_EQ(items[7], app.folderItem());
  EXPECT_EQ(items[7]->text(), "Open Screenshot Folder");
  EXPECT_EQ(items[7]->toolTip().toStdString(), folder_.string());
  EXPECT_TRUE(items[8]->isSeparator());
  EXPECT_EQ(items[9], &app.launchAtLogin().item());
  EXPECT_EQ(items[10], &app.launchAtLogin().approvalItem());
  EXPECT_EQ(items[11]->text(), "Clear Bin");
  EXPECT_EQ(items[12]->text(), "Quit");
  EXPECT_EQ(items[12]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  for (const int always : {5, 7, 11, 12}) EXPECT_TRUE(items[always]->isEnabled()) << text(items[always]);
}

TEST_F(ControllerTest, ClearBinGoesToTheBin) {
  PelagoApp& app = launch();
  const fs::path shot = folder_ / "Shot.png";
  writeScreenshot(shot);
  app.bin().receive(shot);
  ASSERT_EQ(app.bin().references().urls().size(), 1u);
  menuItem("Clear Bin")->trigger();
  EXPECT_TRUE(app.bin().references().urls().empty());
}

TEST_F(ControllerTest, OpeningTheMenuChecksOnceAndTheClipboardLineFollowsTheClipboard) {
  PelagoApp& app = launch();
  settle();
  const int resolutions = choice_->resolutions();
  const int loginReads = loginItems_->statusReads;
  // Another program puts an image on the clipboard.
  pasteboard_->clearContents();
  pasteboard_->writeItem({{pelago::PasteboardType::png, testing_support::pngOf({30, 20}, Qt::darkCyan)}});

  app.menu().popUpAt(QRect());
  EXPECT_GT(loginItems_->statusReads, loginReads);
  // Described off the GUI thread: the open menu shows it once it is known.
  EXPECT_TRUE(pumpUntil([&] { return text(app.reportItems()[2]) == "Clipboard item: 0 KB - 30 x 20 px"; }))
      << text(app.reportItems()[2]);
  ASSERT_TRUE(pumpUntil([&] { return choice_->resolutions() == resolutions + 1; }));
  pumpFor(300ms);
  EXPECT_EQ(choice_->resolutions(), resolutions + 1);
  app.menu().hide();
}

TEST_F(ControllerTest, TheFolderTooltipFollowsTheWatchedFolder) {
  PelagoApp& app = launch();
  QAction* folderItem = app.folderItem();
  app.watching(otherFolder_);
  EXPECT_EQ(app.folderItem(), folderItem);
  EXPECT_EQ(folderItem->toolTip().toStdString(), otherFolder_.string());
}

TEST_F(ControllerTest, OpenFolderOpensTheWatchedFolderAndLogsAFailure) {
  PelagoApp& app = launch();
  app.folderItem()->trigger();
  EXPECT_EQ(opened_, std::vector<fs::path>{folder_});
  EXPECT_TRUE(log_.startingWith("Error opening screenshot folder: ").empty());
  openSucceeds_ = false;
  app.openFolder();
  EXPECT_EQ(log_.lines().back(), "Error opening screenshot folder: " + folder_.string());
}

TEST_F(ControllerTest, ExpandBinShowsTheBin) {
  PelagoApp& app = launch();
  menuItem("Expand Bin")->trigger();
  EXPECT_TRUE(pumpUntil([&] { return app.bin().panel().isVisible(); }));
  app.bin().panel().hide();
}

// The Bin's Copy (Ctrl+C, Enter): one file is the item a thumbnail's click makes, several are their
// file URLs; a file that is gone is left out.
TEST_F(ControllerTest, CopyInTheBinPutsOneFileAsTheMenuDoesAndSeveralAsTheirURLs) {
  PelagoApp& app = launch();
  settle();
  std::vector<fs::path> shots;
  for (const char* name : {"Bin A.png", "Bin B.png", "Bin C.png"}) {
    shots.push_back(root_ / name);
    writeScreenshot(shots.back(), {40, 30});
    app.bin().receive(shots.back());
  }
  pelago::BinGrid& grid = app.bin().panel().grid();
  grid.selectionModel()->select(app.bin().index(1), QItemSelectionModel::ClearAndSelect);  // Bin B
  app.bin().actions().copy->trigger();
  ASSERT_TRUE(pumpUntil([&] { return !log_.startingWith("Copied: ").empty(); }));
  EXPECT_EQ(log_.startingWith("Copied: "),
            std::vector<std::string>{"Copied: Bin B.png \u2014 " + std::to_string(fs::file_size(shots[1])) + " bytes"});
  EXPECT_EQ(pasteboard_->data(pelago::PasteboardType::fileURL)->toStdString(),
            pelago::fileURLString(shots[1]).toStdString() + "\r\n");
  EXPECT_EQ(pasteboard_->data(pelago::PasteboardType::png)->toStdString(), testing_support::readFile(shots[1]));
  EXPECT_TRUE(pasteboard_->data(pelago::PasteboardType::tiff).has_value());

  log_.clear();
  fs::remove(shots[0]);
  grid.selectAll();
  app.bin().actions().copy->trigger();
  ASSERT_TRUE(pumpUntil([&] { return !log_.startingWith("Copied: ").empty(); }));
  EXPECT_EQ(log_.startingWith("Copied: "), std::vector<std::string>{"Copied: 3 files"});
  // Newest first, as the Bin shows them; the deleted one is left out.
  EXPECT_EQ(pasteboard_->data(pelago::PasteboardType::fileURL)->toStdString(),
            (pelago::fileURLString(shots[2]) + "\r\n" + pelago::fileURLString(shots[1]) + "\r\n").toStdString());
  EXPECT_FALSE(pasteboard_->data(pelago::PasteboardType::png).has_value());
  EXPECT_EQ(app.bin().references().urls().size(), 3u) << "copying leaves the Bin as it is";
}

TEST_F(ControllerTest, ACaptureOfTheMonitorReachesTheMenuAndTheBin) {
  PelagoApp& app = launch();
  settle();
  const fs::path shot = folder_ / "Screenshot 1.png";
  writeScreenshot(shot);
  ASSERT_TRUE(pumpUntil([&] { return !app.bin().references().urls().empty(); }, 10s));
  EXPECT_EQ(app.bin().references().urls(), std::vector<fs::path>{shot});
  EXPECT_EQ(pasteboard_->data(pelago::PasteboardType::png)->toStdString(), testing_support::readFile(shot));
  EXPECT_EQ(app.status(), PanelWatchStatus::on);
}

TEST_F(ControllerTest, TerminationStopsTheWatcherAndUnlocks) {
  PelagoApp& app = launch();
  ASSERT_GT(testing_support::inotifyDescriptorCount(), 0);
  app.applicationWillTerminate();
  EXPECT_EQ(testing_support::inotifyDescriptorCount(), 0);
  EXPECT_EQ(app.instanceLock().descriptor(), -1);
  EXPECT_NE(pelago::SingleInstanceLock::acquire(root_ / "test.lock"), nullptr);
  // Nothing is watched any longer.
  writeScreenshot(folder_ / "After.png");
  pumpFor(600ms);
  EXPECT_TRUE(app.bin().references().urls().empty());
}

TEST_F(ControllerTest, TheTrayItemShowsTheIconThatReadsOnEveryPanel) {
  PelagoApp& app = launch();
  const QImage icon = app.statusItem().icon().pixmap(QSize(36, 36)).toImage();
  EXPECT_GT(testing_support::shareContrastingWith(icon, Qt::black), 0.3);
  EXPECT_GT(testing_support::shareContrastingWith(icon, Qt::white), 0.3);
}

// Destroying the controller never waits for a measurement or a copy in flight: their results are
// dropped when they arrive.
TEST_F(ControllerTest, DestructionDoesNotJoinWorkInFlight) {
  PelagoApp& app = make();
  const fs::path shot = folder_ / "Shot.png";
  writeScreenshot(shot);
  measurements_->hold();
  app.refreshFolderSnapshot();
  ASSERT_TRUE(pumpUntil([&] { return measurements_->started() == 1; }));
  std::unique_lock copyLock(pelago::clipboardCopyLock());
  app.copyScreenshot(shot);
  std::this_thread::sleep_for(50ms);

  // The measurement goes on once the controller is gone; were the destruction to wait for it, it
  // goes on after 10 s, and the test fails instead of hanging.
  std::binary_semaphore destroyed{0};
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    if (!destroyed.try_acquire_for(10s)) released = true;
    measurements_->releaseAll();
  });
  controller_.reset();
  destroyed.release();
  EXPECT_FALSE(released.load()) << "the destruction waited for the measurement";
  copyLock.unlock();
  releaser.join();
  pumpFor(200ms);
}

}  // namespace
