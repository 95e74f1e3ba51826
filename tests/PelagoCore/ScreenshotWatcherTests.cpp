// SPDX-License-Identifier: GPL-3.0-or-later
// The watcher on real folders with real kernel events. Its rules (the scan and copy delays, the
// debounce and its ceiling, retry counts, bookkeeping) run on a clock the test moves, so a check that
// nothing happened is exact and costs no waiting; a few tests keep the steady clock to measure the
// delays themselves and to follow the kernel's events as a screenshot tool causes them.
#include "PelagoCore/ScreenshotWatcher.h"

#include "PelagoCore/Error.h"
#include "PelagoCore/FolderSnapshot.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Images/Images.h"
#include "ManualClock.h"
#include "MemoryPasteboard.h"
#include "PipelineTestSupport.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using pelago::ScreenshotCapture;
using pelago::ScreenshotWatcher;
using pelago::WatchError;
using testing_support::markScreenshot;
using testing_support::TempDir;
using testing_support::waitUntil;
using testing_support::writeFile;
namespace fs = std::filesystem;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

std::string pngBytes(int side = 8) { return testing_support::pngOf({side, side}, Qt::darkCyan).toStdString(); }

// A PNG of exactly `size` bytes: decoders stop at the image's end chunk and ignore what follows.
std::string pngOfSize(std::size_t size) {
  std::string bytes = pngBytes();
  bytes.resize(size, '\0');
  return bytes;
}

// Waits until the coarse clock has moved past the creation date of `file`, so that the next file
// gets a later one (the kernel stamps files from a clock with a resolution of a few milliseconds).
void waitForNextFileTime(const fs::path& file) {
  const auto created = pelago::fileEntry(file).creationDate;
  ASSERT_TRUE(created.has_value());
  while (pelago::coarseNow() <= *created) std::this_thread::sleep_for(1ms);
}

fs::path madeFolder(const fs::path& folder) {
  fs::create_directory(folder);
  return folder;
}

// What the watcher reported from its queue, in order, with the moment of each: its callbacks
// ("change", "error <kind>", "invalidated", "capture <name>") and, from its scan observer, "scan".
class Recorder {
 public:
  void record(std::string name, std::optional<ScreenshotCapture> capture = std::nullopt) {
    std::lock_guard lock(mutex_);
    if (capture) captures_.push_back(*capture);
    events_.push_back({std::move(name), std::chrono::steady_clock::now()});
    recorded_.notify_all();
  }
  std::vector<ScreenshotCapture> captures() const {
    std::lock_guard lock(mutex_);
    return captures_;
  }
  // The callbacks only, without the scans.
  std::vector<std::string> callbacks() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const Event& event : events_) {
      if (event.name != "scan") names.push_back(event.name);
    }
    return names;
  }
  int count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::ranges::count(events_, name, &Event::name));
  }
  // The moment `name` was recorded for the `nth` time (from 1), waiting up to `timeout` for it.
  std::optional<SteadyTime> waitFor(const std::string& name, int nth, std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock lock(mutex_);
    std::optional<SteadyTime> moment;
    recorded_.wait_for(lock, timeout, [&] {
      int seen = 0;
      for (const Event& event : events_) {
        if (event.name == name && ++seen == nth) moment = event.at;
      }
      return moment.has_value();
    });
    return moment;
  }

 private:
  struct Event {
    std::string name;
    SteadyTime at;
  };
  mutable std::mutex mutex_;
  std::condition_variable recorded_;
  std::vector<ScreenshotCapture> captures_;
  std::vector<Event> events_;
};

// Real folders and the recorder, for watchers on either clock.
class WatcherFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() { pelago::installImageLimits(); }

  void TearDown() override {
    if (watcher_) watcher_->stop();
  }

  // Before the watcher is made; put back when the fixture goes, after TearDown stopped the watcher,
  // whose queue reads the variable at every copy.
  void setDiagnostics(const char* value) { diagnostics_.emplace("PELAGO_DIAGNOSTICS", value); }

  static std::optional<WatchError> startError(ScreenshotWatcher& watcher) {
    try {
      watcher.start();
    } catch (const pelago::Error& error) {
      return pelago::watchErrorFrom(error);
    }
    return std::nullopt;
  }

  std::shared_ptr<ScreenshotWatcher> makeWatcher(const fs::path& folder,
                                                 std::shared_ptr<Dispatch::Clock> clock = nullptr,
                                                 std::optional<pelago::Timestamp> startedAt = std::nullopt) {
    auto watcher = ScreenshotWatcher::make(
        folder, pasteboard_, startedAt,
        [this](const ScreenshotCapture& capture) {
          recorder_.record("capture " + capture.fileURL().filename().string(), capture);
        },
        [this] { recorder_.record("change"); },
        [this](WatchError error) { recorder_.record("error " + std::string(pelago::toString(error))); },
        [this] { recorder_.record("invalidated"); }, std::move(clock));
    watcher->setScanObserver([this] { recorder_.record("scan"); });
    return watcher;
  }

  // A file made complete outside the folder and moved in: one kernel event, so the watcher handles
  // it in one call and a scan finds the file as it is.
  fs::path moveIn(const std::string& name, const std::string& bytes, bool marked) {
    const fs::path staged = staging_ / name;
    writeFile(staged, bytes);
    if (marked) markScreenshot(staged);
    fs::rename(staged, folder_ / name);
    return folder_ / name;
  }

  std::string clipboardPNG() {
    const auto data = pasteboard_->data(pelago::PasteboardType::png);
    return data ? data->toStdString() : std::string();
  }

  TempDir temp_;
  const fs::path folder_ = madeFolder(temp_ / "Screenshots");
  // Beside the folder, on the same file system: what is renamed from here keeps its birth time.
  const fs::path staging_ = madeFolder(temp_ / "staging");
  Recorder recorder_;
  testing_support::LogRecorder log_;
  std::shared_ptr<pelago::MemoryPasteboard> pasteboard_ = std::make_shared<pelago::MemoryPasteboard>();
  std::shared_ptr<ScreenshotWatcher> watcher_;
  std::optional<testing_support::ScopedEnvironment> diagnostics_;
};

// The watcher on a clock the test moves. Time stands still while the kernel delivers an event, so
// every change is made with one system call (one event, handled in one call) and awaited before the
// clock moves: the delays are then measured from the moment the watcher handled it.
class ScreenshotWatcherTest : public WatcherFixture {
 protected:
  // Starts watching folder_ and lets the scan that follows every start run.
  void startWatching(std::optional<pelago::Timestamp> startedAt = std::nullopt) {
    watcher_ = makeWatcher(folder_, clock_, startedAt);
    watcher_->start();
    clock_->advance(150ms);
    EXPECT_EQ(scans(), 1);
  }

  // Runs `change`, which causes one event in the folder, and waits until the watcher has handled it.
  void changeFolder(const std::function<void()>& change) {
    const int before = recorder_.count("change");
    change();
    EXPECT_TRUE(recorder_.waitFor("change", before + 1)) << "the watcher did not see the change";
  }
  fs::path deliver(const std::string& name, const std::string& bytes, bool marked) {
    fs::path file;
    changeFolder([&] { file = moveIn(name, bytes, marked); });
    return file;
  }
  void mark(const fs::path& file) {
    changeFolder([&] { markScreenshot(file); });
  }
  // Any change of the folder's entries makes the watcher scan again.
  void nudge() { deliver("nudge " + std::to_string(++nudges_) + ".txt", "", false); }

  int scans() const { return recorder_.count("scan"); }
  // Moves the clock to the moment the next scan is due, `delay` from now, and checks that it runs
  // then and not a millisecond earlier.
  void expectNextScanAfter(std::chrono::milliseconds delay) {
    const int before = scans();
    clock_->advance(delay - 1ms);
    EXPECT_EQ(scans(), before) << "a scan ran early";
    clock_->advance(1ms);
    EXPECT_EQ(scans(), before + 1) << "no scan when due";
  }
  std::size_t captureCount() const { return recorder_.captures().size(); }

  std::shared_ptr<testing_support::ManualClock> clock_ = std::make_shared<testing_support::ManualClock>();
  int nudges_ = 0;
};

// The diagnostics line follows a copy only when PELAGO_DIAGNOSTICS is exactly "1".
class ScreenshotWatcherCopyTest : public ScreenshotWatcherTest,
                                  public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ScreenshotWatcherTest::SetUp();
    if (GetParam() != nullptr) setDiagnostics(GetParam());
  }
};

TEST_P(ScreenshotWatcherCopyTest, ScreenshotIsCopiedOnceTheCopyDelayAfterItsScan) {
  startWatching();
  const std::string bytes = pngOfSize(1'500'000);
  const fs::path file = deliver("Shot 1.png", bytes, true);
  clock_->advance(150ms);
  EXPECT_EQ(scans(), 2);
  clock_->advance(149ms);
  EXPECT_EQ(captureCount(), 0u);
  const auto before = pelago::coarseNow();
  clock_->advance(1ms);
  const auto after = pelago::coarseNow();

  ASSERT_EQ(captureCount(), 1u);
  const ScreenshotCapture capture = recorder_.captures().front();
  EXPECT_EQ(capture.fileURL(), file);
  EXPECT_EQ(capture.byteCount(), 1'500'000);
  EXPECT_GE(capture.capturedAt(), before);
  EXPECT_LE(capture.capturedAt(), after);
  EXPECT_TRUE(clipboardPNG() == bytes);
  std::vector<std::string> expected{"Copied: Shot 1.png \u2014 1.50 MB"};
  if (GetParam() != nullptr && std::string(GetParam()) == "1") {
    expected.push_back("Watcher state: processed=1 retries=0 tracked=1");
  }
  EXPECT_EQ(log_.lines(), expected);

  // No rescan after a copy; a later event scans the folder again but never copies the file twice.
  clock_->advance(10s);
  EXPECT_EQ(scans(), 2);
  nudge();
  clock_->advance(10s);
  EXPECT_EQ(scans(), 3);
  EXPECT_EQ(captureCount(), 1u);
  EXPECT_EQ(log_.lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(Diagnostics, ScreenshotWatcherCopyTest, testing::Values(nullptr, "1", "true", "0"));

// The item is made while the debounce and the stability wait run, and the copy writes it: the file
// is read once, within a few ticks of the coarse clock after its folder event (a preparation begun
// in the tick of the file's last change is put off on the copy queue until that tick has passed).
TEST_F(ScreenshotWatcherTest, AScreenshotIsPreparedAtItsFolderEventAndReadOnce) {
  startWatching();
  const std::string bytes = pngOfSize(1'500'000);
  testing_support::FileReads prepared(folder_);
  const fs::path file = deliver("Shot.png", bytes, true);
  // The put-off preparation runs on this clock; the coarse clock it waits for is the kernel's.
  const auto changed = pelago::fileEntry(file).statusChangeDate;
  ASSERT_TRUE(changed.has_value());
  while (pelago::coarseNow() <= *changed) std::this_thread::sleep_for(1ms);
  clock_->advance(50ms);
  ASSERT_TRUE(prepared.waitFor("Shot.png")) << "not read before its scan";
  EXPECT_EQ(scans(), 1);

  testing_support::ContentReads again(folder_);
  clock_->advance(250ms);
  ASSERT_EQ(captureCount(), 1u);
  EXPECT_TRUE(clipboardPNG() == bytes);
  EXPECT_FALSE(again.happened("Shot.png")) << "the copy read the file a second time";
}

// The menu's decode of a new screenshot begins once the screenshot's copy is written: on a machine
// of few cores it would otherwise take the cores the copy needs while the user waits for it.
TEST_F(ScreenshotWatcherTest, TheMenusDecodeOfANewScreenshotWaitsUntilItsCopyIsWritten) {
  startWatching();
  const fs::path file = deliver("Shot.png", pngBytes(64), true);
  const auto changed = pelago::fileEntry(file).statusChangeDate;
  ASSERT_TRUE(changed.has_value());
  while (pelago::coarseNow() <= *changed) std::this_thread::sleep_for(1ms);
  clock_->advance(50ms);  // prepared: its copy is under way

  std::atomic<bool> measured{false};
  std::thread measurement([&] {
    const pelago::ScreenshotMenuSnapshot snapshot = pelago::screenshotMenuSnapshot(folder_);
    EXPECT_TRUE(snapshot.preview.has_value());
    measured = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(measured) << "decoded while its copy was under way";
  clock_->advance(250ms);
  EXPECT_EQ(captureCount(), 1u);
  if (captureCount() != 1u) watcher_->stop();  // drops the prepared item, which ends the wait
  measurement.join();
  EXPECT_TRUE(measured);
}

TEST_F(ScreenshotWatcherTest, FirstScanFollowsStartAndIgnoresEarlierScreenshots) {
  // Older than the watcher by at least one tick of the clock files are stamped with: a file of the
  // watcher's own tick counts as created at its start.
  const fs::path before = folder_ / "Before.png";
  testing_support::writeScreenshot(before, pngBytes());
  waitForNextFileTime(before);
  watcher_ = makeWatcher(folder_, clock_);
  watcher_->start();
  expectNextScanAfter(150ms);

  nudge();
  clock_->advance(10s);
  EXPECT_EQ(scans(), 2);
  EXPECT_TRUE(recorder_.captures().empty());
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ScreenshotWatcherTest, EventsCloserThanTheDelayYieldOneScanAfterTheLast) {
  startWatching();
  // Ten events 25 ms apart, each handled on its own; the burst ends well before the ceiling.
  for (int i = 0; i < 10; ++i) {
    if (i > 0) clock_->advance(25ms);
    nudge();
  }
  EXPECT_EQ(recorder_.count("change"), 10);
  EXPECT_EQ(scans(), 1);
  expectNextScanAfter(150ms);
  clock_->advance(10s);
  EXPECT_EQ(scans(), 2);
}

// Another program writing a file of the folder every 100 ms would put a trailing debounce off for
// ever: the ceiling lets the scan run half a second after the first event it serves, while the noise
// goes on.
TEST_F(ScreenshotWatcherTest, EventsEvery100msStillGetAScanEveryHalfSecond) {
  startWatching();
  const fs::path shot = deliver("Shot.png", pngBytes(), true);
  std::vector<int> scansAt;  // after each 100 ms
  for (int step = 1; step <= 10; ++step) {
    clock_->advance(100ms);
    scansAt.push_back(scans() - 1);
    nudge();
  }
  // The scans at 0.5 s and 1.0 s; the copy 0.15 s after the first.
  EXPECT_EQ(scansAt, (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 1, 2}));
  ASSERT_EQ(captureCount(), 1u);
  EXPECT_EQ(recorder_.captures().front().fileURL(), shot);
}

TEST_F(ScreenshotWatcherTest, UnmarkedImageCausesTenRescansHalfASecondApartAndIsCopiedOnceMarked) {
  startWatching();
  const fs::path file = deliver("Shot.png", pngBytes(), false);
  // The event's own scan counts the file once, then ten rescans 0.5 s apart, the last of which
  // finds the count at its limit and schedules nothing.
  expectNextScanAfter(150ms);
  expectNextScanAfter(500ms);
  clock_->advance(60s);
  EXPECT_EQ(scans() - 2, 10);
  EXPECT_TRUE(recorder_.captures().empty());

  // The marker set afterwards is an event of its own, so the file is still copied at once.
  mark(file);
  clock_->advance(300ms);
  ASSERT_EQ(captureCount(), 1u);
  EXPECT_EQ(recorder_.captures().front().fileURL(), file);
}

TEST_F(ScreenshotWatcherTest, ImageMarkedDuringItsRescansIsCopied) {
  startWatching();
  const fs::path file = deliver("Later.jpeg.PNG", pngBytes(), false);
  clock_->advance(650ms);  // its scan and the first rescan
  EXPECT_EQ(scans(), 3);
  mark(file);
  clock_->advance(300ms);
  ASSERT_EQ(captureCount(), 1u);
  EXPECT_EQ(recorder_.captures().front().fileURL(), file);
}

TEST_F(ScreenshotWatcherTest, SizeChangeBetweenScanAndCopyRetriesHalfASecondLater) {
  startWatching();
  const std::string bytes = pngBytes();
  // A second name outside the watched folder changes the file without an event for the watcher.
  const fs::path outside = staging_ / "link.png";
  writeFile(outside, bytes);
  markScreenshot(outside);
  changeFolder([&] { fs::create_hard_link(outside, folder_ / "Growing.png"); });
  clock_->advance(150ms);
  EXPECT_EQ(scans(), 2);
  {
    std::ofstream append(outside, std::ios::binary | std::ios::app);
    append << "more bytes";
  }

  // The copy step 0.15 s after the scan finds another size and copies nothing; the rescan follows
  // 0.5 s later and its copy step takes the file as it is now.
  clock_->advance(150ms);
  EXPECT_EQ(captureCount(), 0u);
  expectNextScanAfter(500ms);
  clock_->advance(150ms);
  ASSERT_EQ(captureCount(), 1u);
  EXPECT_EQ(recorder_.captures().front().byteCount(), static_cast<std::int64_t>(bytes.size() + 10));
  EXPECT_EQ(log_.countStartingWith("Error copying"), 0);
}

TEST_F(ScreenshotWatcherTest, ScreenshotsOfOneScanAreCopiedNewestFirst) {
  startWatching();
  const fs::path olderStaged = staging_ / "Older.png";
  const fs::path newerStaged = staging_ / "Newer.png";
  writeFile(olderStaged, pngBytes(8));
  waitForNextFileTime(olderStaged);
  writeFile(newerStaged, pngBytes(16));
  markScreenshot(olderStaged);
  markScreenshot(newerStaged);
  // A rename keeps birth time and marker; the older one is listed last so that listing order alone
  // would not pick the newer one.
  changeFolder([&] { fs::rename(newerStaged, folder_ / "Newer.png"); });
  changeFolder([&] { fs::rename(olderStaged, folder_ / "Older.png"); });

  clock_->advance(300ms);
  EXPECT_EQ(scans(), 2);
  ASSERT_EQ(captureCount(), 1u);
  EXPECT_EQ(recorder_.captures().front().fileURL(), folder_ / "Newer.png");
  // No rescan after a copy: the older one waits for the next event.
  clock_->advance(10s);
  EXPECT_EQ(scans(), 2);
  EXPECT_EQ(captureCount(), 1u);

  nudge();
  clock_->advance(300ms);
  ASSERT_EQ(captureCount(), 2u);
  EXPECT_EQ(recorder_.captures().back().fileURL(), folder_ / "Older.png");
  EXPECT_TRUE(clipboardPNG() == testing_support::readFile(folder_ / "Older.png"));
}

TEST_F(ScreenshotWatcherTest, DamagedImageIsRetriedNineTimesThenLeftAlone) {
  startWatching();
  deliver("Shot.png", "this is not an image", true);
  // The event's scan and nine rescans each try the copy; the tenth failure schedules nothing.
  clock_->advance(60s);
  EXPECT_EQ(scans() - 1, 10);
  EXPECT_EQ(log_.lines(), std::vector<std::string>(10, "Error copying Shot.png: Cannot decode image"));
  EXPECT_EQ(recorder_.callbacks(), std::vector<std::string>{"change"});  // no error callback
}

// A damaged newest file has its retries, then an older good one arriving with it is copied.
TEST_F(ScreenshotWatcherTest, ADamagedNewestScreenshotDoesNotStarveAnOlderGoodOne) {
  startWatching();
  const fs::path goodStaged = staging_ / "Good.png";
  writeFile(goodStaged, pngBytes());
  markScreenshot(goodStaged);
  waitForNextFileTime(goodStaged);
  deliver("Bad.png", "this is not an image", true);
  changeFolder([&] { fs::rename(goodStaged, folder_ / "Good.png"); });

  clock_->advance(60s);
  ASSERT_EQ(captureCount(), 1u);
  EXPECT_EQ(recorder_.captures().front().fileURL(), folder_ / "Good.png");
  EXPECT_EQ(clipboardPNG(), testing_support::readFile(folder_ / "Good.png"));
  EXPECT_EQ(log_.countStartingWith("Error copying Bad.png: Cannot decode image"), 10);
  // The events' scan and nine rescans tried Bad.png, one more copied Good.png; then nothing is left
  // to try until the next event.
  EXPECT_EQ(scans() - 1, 11);
}

TEST_F(ScreenshotWatcherTest, EmptyScreenshotIsIgnoredUntilItHasContent) {
  startWatching();
  // Written through a second name outside the folder, so that only a later event shows the content.
  const fs::path outside = staging_ / "empty.png";
  writeFile(outside, "");
  markScreenshot(outside);
  changeFolder([&] { fs::create_hard_link(outside, folder_ / "Empty.png"); });
  // Seen and dropped without a rescan.
  clock_->advance(10s);
  EXPECT_EQ(scans(), 2);
  EXPECT_TRUE(recorder_.captures().empty());

  const std::string bytes = pngBytes();
  writeFile(outside, bytes);
  nudge();
  clock_->advance(300ms);
  ASSERT_EQ(captureCount(), 1u);
  EXPECT_EQ(recorder_.captures().front().byteCount(), static_cast<std::int64_t>(bytes.size()));
}

// As a tool that writes in place causes it: created empty, written while open, closed, and only then
// marked. Each step is one system call and one event.
TEST_F(ScreenshotWatcherTest, FileWrittenInPlaceAndMarkedLaterIsCopiedComplete) {
  startWatching();
  const fs::path file = folder_ / "Screenshot from tool.png";
  const std::string bytes = pngBytes(64);
  {
    std::optional<std::ofstream> out;
    changeFolder([&] { out.emplace(file, std::ios::binary); });
    clock_->advance(150ms);
    EXPECT_EQ(scans(), 2);
    out->write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    out->flush();
    clock_->advance(300ms);  // writing adds no event until the file is closed
    EXPECT_EQ(scans(), 2);
    out->write(bytes.data() + bytes.size() / 2, static_cast<std::streamsize>(bytes.size() - bytes.size() / 2));
    changeFolder([&] { out.reset(); });
  }
  clock_->advance(150ms);
  EXPECT_EQ(scans(), 3);
  EXPECT_TRUE(recorder_.captures().empty());

  mark(file);
  clock_->advance(300ms);
  ASSERT_EQ(captureCount(), 1u);
  EXPECT_EQ(recorder_.captures().front().byteCount(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_TRUE(clipboardPNG() == bytes);
  clock_->advance(10s);
  EXPECT_EQ(captureCount(), 1u);
}

TEST_F(ScreenshotWatcherTest, BookkeepingKeepsThe512NewestFiles) {
  setDiagnostics("1");
  // 600 images with distinct birth times after the watcher's cut-off, already there when it starts:
  // its first scan sees them all.
  const pelago::Timestamp cutoff = pelago::coarseNow();
  std::vector<fs::path> files;  // oldest first
  for (int i = 0; i < 600; ++i) {
    files.push_back(folder_ / ("Image " + std::to_string(i) + ".png"));
    writeFile(files.back(), pngBytes(4));
    waitForNextFileTime(files.back());
  }
  startWatching(cutoff);
  clock_->advance(60s);  // their rescans, until the counts are spent

  // Index 87 is the 513th newest: its date became ignoreThrough, so it is never considered again;
  // index 88, the oldest still tracked, is.
  mark(files[87]);
  clock_->advance(1s);
  EXPECT_TRUE(recorder_.captures().empty());
  mark(files[88]);
  clock_->advance(1s);
  ASSERT_EQ(captureCount(), 1u);
  EXPECT_EQ(recorder_.captures().front().fileURL(), files[88]);

  nudge();
  clock_->advance(1s);
  EXPECT_EQ(captureCount(), 1u);
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                               "Copied: " + files[88].filename().string() + " \u2014 0.00 MB",
                               "Watcher state: processed=1 retries=511 tracked=512",
                           }));
}

TEST_F(ScreenshotWatcherTest, DeletedProcessedFileIsForgottenAndItsNameIsNewAgain) {
  startWatching();
  const fs::path file = deliver("Shot.png", pngBytes(8), true);
  clock_->advance(1s);
  ASSERT_EQ(captureCount(), 1u);

  changeFolder([&] { fs::remove(file); });
  clock_->advance(1s);
  const std::string replacement = pngBytes(32);
  deliver("Shot.png", replacement, true);
  clock_->advance(1s);
  ASSERT_EQ(captureCount(), 2u);
  EXPECT_EQ(recorder_.captures().back().byteCount(), static_cast<std::int64_t>(replacement.size()));
  EXPECT_TRUE(clipboardPNG() == replacement);
}

TEST_F(ScreenshotWatcherTest, StopClosesTheDescriptorBeforeReturningAndPendingCopyStepsDoNothing) {
  const int descriptorsBefore = testing_support::inotifyDescriptorCount();
  startWatching();
  EXPECT_EQ(testing_support::inotifyDescriptorCount(), descriptorsBefore + 1);

  // Stopped between the scan that found the screenshot and its copy step 0.15 s later.
  deliver("Shot.png", pngBytes(), true);
  clock_->advance(150ms);
  EXPECT_EQ(scans(), 2);
  watcher_->stop();
  EXPECT_EQ(testing_support::inotifyDescriptorCount(), descriptorsBefore);
  watcher_->stop();

  moveIn("After.png", pngBytes(), true);
  clock_->advance(10s);
  EXPECT_EQ(scans(), 2);
  EXPECT_EQ(recorder_.callbacks(), std::vector<std::string>{"change"});
  EXPECT_FALSE(pasteboard_->data(pelago::PasteboardType::png).has_value());
}

enum class FolderFate { moved, deleted };

class ScreenshotWatcherInvalidationTest : public ScreenshotWatcherTest,
                                          public testing::WithParamInterface<FolderFate> {};

TEST_P(ScreenshotWatcherInvalidationTest, FolderGoneInvalidatesOnceAndNothingFollows) {
  startWatching();
  const int descriptorsWhileWatching = testing_support::inotifyDescriptorCount();
  if (GetParam() == FolderFate::moved) {
    const fs::path moved = temp_ / "Moved";
    fs::rename(folder_, moved);
    ASSERT_TRUE(recorder_.waitFor("invalidated", 1));
    // The watch follows the folder to its new name; what lands there now is ignored.
    writeFile(moved / "Shot.png", pngBytes());
    markScreenshot(moved / "Shot.png");
  } else {
    fs::remove(folder_);
    ASSERT_TRUE(recorder_.waitFor("invalidated", 1));
  }
  // An ignored event leaves nothing to wait for: this gives the kernel's later events time to arrive.
  std::this_thread::sleep_for(300ms);
  clock_->advance(10s);
  EXPECT_EQ(recorder_.callbacks(), std::vector<std::string>{"invalidated"});
  EXPECT_EQ(scans(), 1);
  EXPECT_TRUE(log_.lines().empty());

  // stop() after an invalidation still closes the descriptor.
  watcher_->stop();
  EXPECT_EQ(testing_support::inotifyDescriptorCount(), descriptorsWhileWatching - 1);
}

INSTANTIATE_TEST_SUITE_P(Fates, ScreenshotWatcherInvalidationTest,
                         testing::Values(FolderFate::moved, FolderFate::deleted));

TEST_F(ScreenshotWatcherTest, StartOnMissingFolderThrowsWatchError) {
  const fs::path missing = temp_ / "Missing";
  watcher_ = makeWatcher(missing, clock_);
  EXPECT_EQ(startError(*watcher_), WatchError::watchError);
  EXPECT_TRUE(log_.lines().empty()) << "the monitor says it, once";
  watcher_->stop();  // nothing to stop: returns at once
}

// Watchers on the steady clock: the delays as they pass, and the events as a tool causes them.
class ScreenshotWatcherRealTimeTest : public WatcherFixture {
 protected:
  // Starts watching folder_ and waits for the scan that follows every start.
  void startWatching() {
    watcher_ = makeWatcher(folder_);
    watcher_->start();
    ASSERT_TRUE(recorder_.waitFor("scan", 1));
  }
};

// Lower bounds only: on a loaded machine anything may come late, and the tests on the moved clock
// pin the delays down exactly.
TEST_F(ScreenshotWatcherRealTimeTest, DelaysPassOnTheSteadyClock) {
  watcher_ = makeWatcher(folder_);
  const SteadyTime started = std::chrono::steady_clock::now();
  watcher_->start();
  const auto firstScan = recorder_.waitFor("scan", 1);
  ASSERT_TRUE(firstScan);
  EXPECT_GE(*firstScan - started, 140ms);

  // The scan after an event, and the copy step after the scan.
  moveIn("Shot.png", pngBytes(), true);
  const auto change = recorder_.waitFor("change", 1);
  const auto scan = recorder_.waitFor("scan", 2);
  const auto copied = recorder_.waitFor("capture Shot.png", 1);
  ASSERT_TRUE(change && scan && copied);
  EXPECT_GE(*scan - *change, 140ms);
  EXPECT_GE(*copied - *scan, 140ms);

  // The rescan for a file still waiting for its marker.
  moveIn("Unmarked.png", pngBytes(), false);
  const auto unmarkedScan = recorder_.waitFor("scan", 3);
  const auto rescan = recorder_.waitFor("scan", 4);
  ASSERT_TRUE(unmarkedScan && rescan);
  EXPECT_GE(*rescan - *unmarkedScan, 450ms);
}

// Stopping never waits for a copy under way (here one waiting for the clipboard's lock, which a copy
// from the menu holds), and that copy is not reported as a capture. On the steady clock: the copy
// waits for a lock the test's own thread holds, which a moved clock would wait for in turn.
TEST_F(ScreenshotWatcherRealTimeTest, StopDoesNotWaitForACopyUnderWay) {
  startWatching();
  std::unique_lock held(pelago::clipboardCopyLock());
  moveIn("Shot.png", pngBytes(), true);
  ASSERT_TRUE(recorder_.waitFor("scan", 2));
  std::this_thread::sleep_for(400ms);  // past the copy step's 0.15 s: the copy waits for the lock

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    watcher_->stop();
    stopped = true;
  });
  const bool returned = waitUntil([&] { return stopped.load(); }, 3000ms);
  held.unlock();
  stopper.join();
  EXPECT_TRUE(returned) << "stop() waited for the copy";
  watcher_.reset();
  ASSERT_TRUE(waitUntil([&] { return log_.countStartingWith("Copied: Shot.png") == 1; }));  // the write went on
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(recorder_.captures().empty());
}

// Runs as an unprivileged user (root ignores permissions): the test runs itself again
// (rerunTestUnprivileged) with PELAGO_UNPRIVILEGED_FOLDERS naming the two folders prepared for it.
TEST_F(ScreenshotWatcherRealTimeTest, FoldersThatMayNotBeReadGivePermissionNeeded) {
  constexpr const char* subjectVariable = "PELAGO_UNPRIVILEGED_FOLDERS";
  if (const char* folders = std::getenv(subjectVariable)) {
    const std::string text = folders;
    const fs::path locked = text.substr(0, text.find(':'));
    const fs::path withdrawn = text.substr(text.find(':') + 1);

    watcher_ = makeWatcher(locked);
    EXPECT_EQ(startError(*watcher_), WatchError::permissionNeeded);

    // Access withdrawn while watching: the folder's own attribute change makes the watcher scan.
    watcher_ = makeWatcher(withdrawn);
    watcher_->start();
    ASSERT_EQ(chmod(withdrawn.c_str(), 0), 0);
    ASSERT_TRUE(recorder_.waitFor("invalidated", 1));
    EXPECT_EQ(recorder_.callbacks(), (std::vector<std::string>{"change", "error permissionNeeded", "invalidated"}));
    EXPECT_EQ(log_.countStartingWith("Error scanning " + withdrawn.string() + ": "), 1);
    return;
  }

  const fs::path locked = temp_ / "Locked";
  const fs::path withdrawn = temp_ / "Withdrawn";
  fs::create_directory(locked);
  fs::create_directory(withdrawn);
  ASSERT_EQ(chmod(temp_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(withdrawn.c_str(), testing_support::unprivilegedUser, testing_support::unprivilegedUser), 0);
  }
  testing_support::rerunTestUnprivileged(temp_.path(), subjectVariable, locked.string() + ":" + withdrawn.string());
}

}  // namespace
