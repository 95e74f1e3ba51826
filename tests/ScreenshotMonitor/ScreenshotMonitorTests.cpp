// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScreenshotMonitor/ScreenshotMonitor.h"

#include "ManualClock.h"
#include "MemoryPasteboard.h"
#include "MonitorTestSupport.h"
#include "PelagoCore/Error.h"
#include "ScreenshotMonitor/DirectoryIdentity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using namespace monitor_test;
using pelago::WatchError;
using Seconds = std::chrono::duration<double>;

// The rules run on a clock the test moves (a check that nothing happened is then exact); real
// folders and their kernel events stay real.
class ScreenshotMonitorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pelago::installImageLimits(); }
  void TearDown() override {
    if (monitor) monitor->stop();
  }

  void makeMonitorOn(pelago::ScreenshotMonitor::DirectoryResolver resolve) {
    monitor = makeMonitor(pasteboard, std::move(resolve), events, clock);
  }
  long watchingLines(const fs::path& folder) const { return log.count("Watching: " + folder.string()); }

  // A screenshot saved elsewhere and moved to `file`: one event for the watcher of its folder. Waits
  // until that watcher has handled it, then lets the scan and copy delays pass.
  void deliver(const fs::path& file) {
    const fs::path staged = staging / file.filename();
    saveScreenshot(staged);
    const long changes = events->changes();
    fs::rename(staged, file);
    ASSERT_TRUE(testing_support::waitUntil([&] { return events->changes() > changes; }));
    clock->advance(1s);
  }

  testing_support::TempDir root;
  // Beside the watched folders, on the same file system, so that a rename moves a file in.
  const fs::path staging = [this] {
    fs::create_directory(root / "staging");
    return root / "staging";
  }();
  LogRecorder log;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::shared_ptr<pelago::MemoryPasteboard> pasteboard = std::make_shared<pelago::MemoryPasteboard>();
  std::shared_ptr<testing_support::ManualClock> clock = std::make_shared<testing_support::ManualClock>();
  std::shared_ptr<pelago::ScreenshotMonitor> monitor;
};

TEST(DirectoryIdentityTest, TellsFoldersApartAndNamesWhyThereIsNone) {
  testing_support::TempDir root;
  fs::create_directory(root / "a");
  fs::create_directory(root / "b");
  testing_support::writeFile(root / "file", "x");
  fs::create_directory_symlink(root / "a", root / "link");

  const pelago::DirectoryIdentity a = pelago::DirectoryIdentity::at(root / "a");
  struct stat status {};
  ASSERT_EQ(stat((root / "a").c_str(), &status), 0);
  EXPECT_EQ(a.device, status.st_dev);
  EXPECT_EQ(a.inode, status.st_ino);
  EXPECT_EQ(pelago::DirectoryIdentity::at(root / "link"), a);  // links are followed
  EXPECT_NE(pelago::DirectoryIdentity::at(root / "b"), a);

  for (const auto& [name, expected] : {std::pair{"missing", ENOENT}, std::pair{"file", ENOTDIR}}) {
    try {
      pelago::DirectoryIdentity::at(root / name);
      ADD_FAILURE() << name << " has an identity";
    } catch (const pelago::Error& error) {
      EXPECT_EQ(error.domain(), pelago::Error::Domain::posix) << name;
      EXPECT_EQ(error.code(), expected) << name;
    }
  }
}

TEST_F(ScreenshotMonitorTest, FirstStartOnAnExistingFolderWatchesBeforeReturning) {
  const fs::path folder = root / "Screenshots";
  fs::create_directory(folder);
  // Resolved paths are standardised before use.
  makeMonitorOn([folder] { return folder / "sub" / ".." / ""; });
  fs::create_directory(folder / "sub");

  monitor->start();
  EXPECT_EQ(watchingLines(folder), 1);
  EXPECT_EQ(events->watched(), (std::vector<fs::path>{folder, folder}));
  EXPECT_TRUE(events->errors().empty());
}


TEST_F(ScreenshotMonitorTest, MissingFolderIsReportedOnceAndWatchedWithinOneIntervalOfAppearing) {
  const fs::path folder = root / "Later";
  makeMonitorOn([folder] { return folder; });
  constexpr Seconds interval{0.5};

  monitor->start(interval.count());
  EXPECT_EQ(events->watched(), std::vector<fs::path>{folder});
  EXPECT_EQ(events->errors(), std::vector<WatchError>{WatchError::watchError});

  clock->advance(interval * 2.5);  // two checks
  EXPECT_EQ(events->watched(), std::vector<fs::path>{folder});
  EXPECT_EQ(events->errors(), std::vector<WatchError>{WatchError::watchError});
  EXPECT_EQ(watchingLines(folder), 0);

  fs::create_directory(folder);
  clock->advance(interval);
  EXPECT_EQ(watchingLines(folder), 1);
  EXPECT_EQ(events->watched(), (std::vector<fs::path>{folder, folder}));
  EXPECT_EQ(events->errors().size(), 1u);
}

// A resolveDirectory that counts the checks.
pelago::ScreenshotMonitor::DirectoryResolver countingChecks(const std::shared_ptr<std::atomic<int>>& checks,
                                                            fs::path folder) {
  return [checks, folder] {
    ++*checks;
    return folder;
  };
}

TEST_F(ScreenshotMonitorTest, ChecksEveryFiveSecondsByDefault) {
  const auto checks = std::make_shared<std::atomic<int>>(0);
  makeMonitorOn(countingChecks(checks, root / "missing"));
  monitor->start();
  EXPECT_EQ(checks->load(), 1);
  clock->advance(4999ms);
  EXPECT_EQ(checks->load(), 1);
  clock->advance(1ms);
  EXPECT_EQ(checks->load(), 2);
  clock->advance(10s);
  EXPECT_EQ(checks->load(), 4);
}

TEST_F(ScreenshotMonitorTest, StartTwiceMakesOneTimerAndStopTwiceIsHarmless) {
  const auto checks = std::make_shared<std::atomic<int>>(0);
  makeMonitorOn(countingChecks(checks, root / "missing"));
  constexpr double interval = 0.2;
  monitor->stop();  // before any start: nothing to stop

  monitor->start(interval);
  monitor->start(interval);
  EXPECT_EQ(checks->load(), 1);
  clock->advance(1s);
  EXPECT_EQ(checks->load(), 6);  // one timer: the start's check and one per interval

  monitor->stop();
  monitor->stop();
  clock->advance(1s);
  EXPECT_EQ(checks->load(), 6);
  EXPECT_EQ(events->errors().size(), 1u);
}

// Follows the key file of the screenshot preference, with the default resolveDirectory.
class PreferenceChangeTest : public ScreenshotMonitorTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    previousConfigHome = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
    fs::create_directory(root / "config");
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  }
  void TearDown() override {
    ScreenshotMonitorTest::TearDown();  // nothing reads the environment any more
    if (previousConfigHome) {
      setenv("XDG_CONFIG_HOME", previousConfigHome->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  // Replaced in one step, so that a check never reads half a file.
  void setLocation(const fs::path& folder) {
    const fs::path file = root / "config" / "com.apple.screencapture.conf";
    testing_support::writeFile(root / "config" / "new.conf", "[General]\nlocation=" + folder.string() + "\n");
    fs::rename(root / "config" / "new.conf", file);
  }

  std::optional<std::string> previousConfigHome;
};

TEST_P(PreferenceChangeTest, MovesTheWatchAndLeavesWhatTheNewFolderHeld) {
  const bool askNow = GetParam();
  const fs::path first = root / "First";
  const fs::path second = root / "Second";
  fs::create_directory(first);
  fs::create_directory(second);
  setLocation(first);
  makeMonitorOn(pelago::ScreenshotMonitor::DirectoryResolver());  // the preference's folder
  // Asking at once must not need the timer: its interval is then far longer than the wait.
  const Seconds interval{askNow ? 60.0 : 1.0};
  monitor->start(interval.count());
  ASSERT_EQ(watchingLines(first), 1);
  // Saved after the start, but before its folder becomes the watched one: a tick of the coarse clock
  // earlier, as a file stamped in the same tick as the change counts as new.
  saveScreenshot(second / "Older.png");
  std::this_thread::sleep_for(20ms);

  setLocation(second);
  if (askNow) {
    monitor->checkNow();
    clock->settle();
  } else {
    clock->advance(interval);
  }
  ASSERT_EQ(watchingLines(second), 1);
  EXPECT_EQ(events->watched(), (std::vector<fs::path>{first, first, second, second}));

  // The first scan of the new watcher comes and goes without copying the file that was there.
  clock->advance(1s);
  EXPECT_TRUE(events->captures().empty());
  EXPECT_FALSE(pasteboard->data(pelago::PasteboardType::png).has_value());
  // While a screenshot saved now is copied, and nothing reaches the old folder's watcher.
  saveScreenshot(first / "Ignored.png");
  deliver(second / "New.png");
  EXPECT_EQ(events->captures(), std::vector<fs::path>{second / "New.png"});
}

INSTANTIATE_TEST_SUITE_P(CheckNowOrTimer, PreferenceChangeTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& test) { return test.param ? "CheckNow" : "Timer"; });

TEST_F(ScreenshotMonitorTest, FolderReplacedAtTheSamePathIsNoticedByItsIdentity) {
  // The watched path is a link; turning it to another folder is a replacement the watcher cannot see.
  const fs::path first = root / "First";
  const fs::path second = root / "Second";
  const fs::path link = root / "Screenshots";
  fs::create_directory(first);
  fs::create_directory(second);
  fs::create_directory_symlink(first, link);
  makeMonitorOn([link] { return link; });
  constexpr Seconds interval{0.3};
  monitor->start(interval.count());
  ASSERT_EQ(watchingLines(link), 1);

  fs::create_directory_symlink(second, root / "next");
  fs::rename(root / "next", link);
  clock->advance(interval);
  ASSERT_EQ(watchingLines(link), 2);
  EXPECT_EQ(events->watched(), (std::vector<fs::path>{link, link, link}));
  EXPECT_TRUE(events->errors().empty());

  saveScreenshot(first / "Gone.png");
  deliver(link / "Shot.png");
  EXPECT_EQ(events->captures(), std::vector<fs::path>{link / "Shot.png"});
}

// A clipboard that runs a hook inside the first write, on the copying watcher's queue.
class HookedPasteboard : public pelago::MemoryPasteboard {
 public:
  explicit HookedPasteboard(std::function<void()> hook) : hook_(std::move(hook)) {}
  bool writeItem(const std::vector<pelago::PasteboardRepresentation>& representations) override {
    if (!hooked_.exchange(true)) hook_();
    return MemoryPasteboard::writeItem(representations);
  }

 private:
  std::function<void()> hook_;
  std::atomic<bool> hooked_{false};
};

TEST_F(ScreenshotMonitorTest, CaptureOfAReplacedWatcherNeverArrives) {
  const fs::path first = root / "First";
  const fs::path second = root / "Second";
  fs::create_directory(first);
  fs::create_directory(second);
  const auto target = std::make_shared<FolderTarget>(first);
  std::weak_ptr<pelago::ScreenshotMonitor> weakMonitor;
  // While the first watcher is copying, the folder changes and a check is asked for: it is queued on
  // the monitor before the capture that the copy is about to post, so it replaces the watcher first.
  auto hooked = std::make_shared<HookedPasteboard>([&target, &weakMonitor, second] {
    target->set(second);
    if (auto strong = weakMonitor.lock()) strong->checkNow();
  });
  monitor = makeMonitor(hooked, [target] { return target->get(); }, events, clock);
  weakMonitor = monitor;
  monitor->start(60.0);

  deliver(first / "Racing.png");
  EXPECT_EQ(watchingLines(second), 1);
  EXPECT_EQ(log.countStartingWith("Copied: Racing.png"), 1);
  EXPECT_TRUE(events->captures().empty());
  EXPECT_TRUE(hooked->data(pelago::PasteboardType::png).has_value());  // the copy itself happened

  deliver(second / "Next.png");
  EXPECT_EQ(events->captures(), std::vector<fs::path>{second / "Next.png"});
}

TEST_F(ScreenshotMonitorTest, SameErrorIsReportedOnceUntilAWatcherStarts) {
  const fs::path folder = root / "Flaky";
  makeMonitorOn([folder] { return folder; });
  constexpr Seconds interval{0.2};
  monitor->start(interval.count());
  clock->advance(interval * 3);
  EXPECT_EQ(events->errors(), std::vector<WatchError>{WatchError::watchError});

  fs::create_directory(folder);
  clock->advance(interval);
  ASSERT_EQ(watchingLines(folder), 1);
  EXPECT_EQ(events->errors().size(), 1u);

  // The watcher sees its folder go; the same kind of error is reported again, once, however many
  // checks follow.
  fs::remove(folder);
  ASSERT_TRUE(testing_support::waitUntil([&] { return events->errors().size() == 2; }));
  clock->advance(interval * 10);
  EXPECT_EQ(events->errors(), (std::vector<WatchError>{WatchError::watchError, WatchError::watchError}));
}

// On the steady clock: the cut-off compares real file times, and both files must reach one scan.
TEST_F(ScreenshotMonitorTest, StopAndStartResumeWithTheKeptCaptureCutoff) {
  const fs::path folder = root / "Screenshots";
  fs::create_directory(folder);
  saveScreenshot(folder / "BeforeStart.png");
  std::this_thread::sleep_for(20ms);  // a clock tick before the start
  monitor = makeMonitor(pasteboard, [folder] { return folder; }, events);
  monitor->start(60.0);

  // Both land in one scan: the newer is copied, which moves the cut-off past the older one.
  const fs::path passed = folder / "Passed.png";
  const fs::path newest = folder / "Newest.png";
  const std::string png = testing_support::pngOf(QSize(20, 20), Qt::darkMagenta).toStdString();
  testing_support::writeScreenshot(folder / ".passed", png);
  std::this_thread::sleep_for(20ms);  // a later birth time for the newest
  testing_support::writeScreenshot(folder / ".newest", png);
  fs::rename(folder / ".passed", passed);
  fs::rename(folder / ".newest", newest);
  ASSERT_TRUE(waitForCaptures(*events, 1));
  monitor->stop();

  saveScreenshot(folder / "WhileStopped.png");
  monitor->start(60.0);
  EXPECT_EQ(watchingLines(folder), 2);
  EXPECT_EQ(events->watched(), (std::vector<fs::path>{folder, folder, folder}));
  ASSERT_TRUE(waitForCaptures(*events, 2));
  // A later folder event lets a scan run that would pick up anything still eligible.
  testing_support::writeFile(folder / "note.txt", "x");
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(events->captures(), (std::vector<fs::path>{newest, folder / "WhileStopped.png"}));
}

// Root is refused nothing, so these run the monitor in MonitorProbe as an unprivileged user.
class MonitorPermissionTest : public ::testing::Test {
 protected:
  std::string runProbe(const fs::path& folder) {
    const char* built = std::getenv("PELAGO_MONITOR_PROBE");
    if (built == nullptr) {
      ADD_FAILURE() << "PELAGO_MONITOR_PROBE is not set";
      return {};
    }
    int exitCode = -1;
    const std::string output = testing_support::runUnprivileged(built, probeFolder.path(), {folder.string()}, &exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    return output;
  }
  // The lines of the probe's output that begin with `prefix`.
  static std::vector<std::string> linesStartingWith(const std::string& output, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }
  // What reached the callbacks: the folder once, then the one permission error; no watcher started.
  static void expectPermissionNeeded(const std::string& output, const fs::path& folder) {
    EXPECT_EQ(linesStartingWith(output, "on"),
              (std::vector<std::string>{"onWatching " + folder.string(), "onError permissionNeeded"}))
        << output;
    EXPECT_TRUE(linesStartingWith(output, "Watching: ").empty()) << output;
  }
  testing_support::TempDir probeFolder;
  testing_support::TempDir root;
};

TEST_F(MonitorPermissionTest, FolderThatCannotBeLookedUpNeedsPermission) {
  // The temporary folder is private to root, so the unprivileged user cannot search it.
  ASSERT_EQ(chmod(root.path().c_str(), 0700), 0);
  const fs::path folder = root / "Screenshots";
  fs::create_directory(folder);
  const std::string output = runProbe(folder);
  expectPermissionNeeded(output, folder);
  EXPECT_TRUE(linesStartingWith(output, "Error watching ").empty()) << output;  // no watcher was tried
}

TEST_F(MonitorPermissionTest, FolderThatCannotBeWatchedNeedsPermission) {
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  const fs::path folder = root / "Locked";
  fs::create_directory(folder);
  ASSERT_EQ(chmod(folder.c_str(), 0711), 0);  // searchable, not readable: stat works, the watch does not
  const std::string output = runProbe(folder);
  expectPermissionNeeded(output, folder);
  // Each check tries a watcher again; the failure is logged once, as long as it stays the same.
  EXPECT_EQ(linesStartingWith(output, "Error watching "),
            std::vector<std::string>{"Error watching " + folder.string() + ": Permission denied"})
      << output;
}

}  // namespace
