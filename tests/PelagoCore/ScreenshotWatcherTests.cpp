#include "PelagoCore/ScreenshotWatcher.h"

#include "PelagoCore/Platform/Files.h"
#include "PelagoCore/Platform/Images.h"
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

// The moments the watcher's scans ended, as its scan observer reports them from its queue.
class ScanLog {
 public:
  void record() {
    std::lock_guard lock(mutex_);
    ended_.push_back(std::chrono::steady_clock::now());
    arrived_.notify_all();
  }

  // The moment the next scan ended, or none within `timeout`.
  std::optional<SteadyTime> next(std::chrono::milliseconds timeout = 3000ms) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [this] { return claimed_ < ended_.size(); })) return std::nullopt;
    return ended_[claimed_++];
  }

  // Scans from now on until none has come for `quiet`.
  int untilQuiet(std::chrono::milliseconds quiet = 1500ms) {
    int count = 0;
    while (next(quiet)) ++count;
    return count;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<SteadyTime> ended_;
  std::size_t claimed_ = 0;
};

fs::path madeFolder(const fs::path& folder) {
  fs::create_directory(folder);
  return folder;
}

// What the watcher reported, in order, from its queue.
class Recorder {
 public:
  void capture(const ScreenshotCapture& capture) {
    std::lock_guard lock(mutex_);
    captures_.push_back(capture);
    events_.push_back("capture " + capture.fileURL().filename().string());
  }
  void event(const std::string& name) {
    std::lock_guard lock(mutex_);
    events_.push_back(name);
  }
  std::vector<ScreenshotCapture> captures() const {
    std::lock_guard lock(mutex_);
    return captures_;
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), name));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ScreenshotCapture> captures_;
  std::vector<std::string> events_;
};

class ScreenshotWatcherTest : public testing::Test {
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
    } catch (WatchError error) {
      return error;
    }
    return std::nullopt;
  }

  std::shared_ptr<ScreenshotWatcher> makeWatcher(const fs::path& folder) {
    auto watcher = ScreenshotWatcher::make(
        folder, pasteboard_, std::nullopt, [this](const ScreenshotCapture& capture) { recorder_.capture(capture); },
        [this] { recorder_.event("change"); },
        [this](WatchError error) { recorder_.event("error " + std::string(pelago::toString(error))); },
        [this] { recorder_.event("invalidated"); });
    watcher->setScanObserver([this] { listings_.record(); });
    return watcher;
  }

  // Starts watching folder_ and waits for the scan that follows every start.
  void startWatching() {
    watcher_ = makeWatcher(folder_);
    watcher_->start();
    ASSERT_TRUE(listings_.next());
  }

  // A screenshot as a tool saves it: written in place, then marked.
  fs::path saveScreenshot(const std::string& name, const std::string& bytes) {
    const fs::path file = folder_ / name;
    testing_support::writeScreenshot(file, bytes);
    return file;
  }

  // A file made complete outside the folder and moved in: one event, so one scan finds it as it is.
  fs::path moveIn(const std::string& name, const std::string& bytes, bool marked) {
    const fs::path staged = staging_ / name;
    writeFile(staged, bytes);
    if (marked) markScreenshot(staged);
    fs::rename(staged, folder_ / name);
    return folder_ / name;
  }

  // Any change of the folder's entries makes the watcher scan again.
  void nudge() { writeFile(folder_ / "nudge.txt", std::to_string(++nudges_)); }

  bool waitForCaptures(std::size_t count, std::chrono::milliseconds timeout = 5000ms) {
    return waitUntil([&] { return recorder_.captures().size() >= count; }, timeout);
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
  ScanLog listings_;
  std::shared_ptr<ScreenshotWatcher> watcher_;
  int nudges_ = 0;
  std::optional<testing_support::ScopedEnvironment> diagnostics_;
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

TEST_P(ScreenshotWatcherCopyTest, ScreenshotSavedWhileWatchingIsCopiedOnce) {
  startWatching();
  const std::string bytes = pngOfSize(1'500'000);
  const auto before = pelago::coarseNow();
  const fs::path file = saveScreenshot("Shot 1.png", bytes);
  ASSERT_TRUE(waitForCaptures(1));
  const auto after = pelago::coarseNow();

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
  EXPECT_TRUE(waitUntil([&] { return log_.lines().size() >= expected.size(); }));

  // Later events scan the folder again but never copy the same file twice.
  listings_.untilQuiet(500ms);
  nudge();
  ASSERT_TRUE(listings_.next());
  EXPECT_EQ(listings_.untilQuiet(), 0);
  EXPECT_EQ(recorder_.captures().size(), 1u);
  EXPECT_EQ(log_.lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(Diagnostics, ScreenshotWatcherCopyTest, testing::Values(nullptr, "1", "true", "0"));

TEST_F(ScreenshotWatcherTest, FirstScanFollowsStartAndIgnoresEarlierScreenshots) {
  // Older than the watcher by at least one tick of the clock files are stamped with: a file of the
  // watcher's own tick counts as created at its start.
  waitForNextFileTime(saveScreenshot("Before.png", pngBytes()));
  watcher_ = makeWatcher(folder_);
  const SteadyTime started = std::chrono::steady_clock::now();
  watcher_->start();
  const auto firstListing = listings_.next();
  ASSERT_TRUE(firstListing);
  EXPECT_GE(*firstListing - started, 140ms);
  EXPECT_LT(*firstListing - started, 2000ms);

  nudge();
  ASSERT_TRUE(listings_.next());
  EXPECT_EQ(listings_.untilQuiet(1000ms), 0);
  EXPECT_TRUE(recorder_.captures().empty());
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ScreenshotWatcherTest, BurstOfEventsYieldsOneScanAfterTheLast) {
  startWatching();
  const fs::path note = folder_ / "notes.txt";
  writeFile(note, "x");
  ASSERT_TRUE(listings_.next());
  const int changesBefore = recorder_.count("change");

  // An attribute change is one inotify event; 25 ms apart each is handled on its own, and the
  // burst ends well before the 0.5 s ceiling.
  SteadyTime lastEvent;
  for (int i = 0; i < 10; ++i) {
    markScreenshot(note, std::to_string(i));
    lastEvent = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(25ms);
  }
  const auto listing = listings_.next();
  ASSERT_TRUE(listing);
  EXPECT_GE(*listing - lastEvent, 140ms);
  EXPECT_EQ(listings_.untilQuiet(1000ms), 0);
  EXPECT_EQ(recorder_.count("change") - changesBefore, 10);
}

// Another program writing a file of the folder every 100 ms would put a trailing debounce off for
// ever: the ceiling lets the scan run while the noise goes on.
TEST_F(ScreenshotWatcherTest, AScreenshotIsCopiedWhileAnotherFileChangesEvery100ms) {
  startWatching();
  std::atomic<bool> wanted{true};
  std::atomic<bool> ended{false};
  std::thread noise([&] {
    for (int i = 0; wanted && i < 100; ++i) {
      writeFile(folder_ / "notes.txt", std::to_string(i));
      std::this_thread::sleep_for(100ms);
    }
    ended = true;
  });
  std::this_thread::sleep_for(300ms);
  const fs::path shot = moveIn("Shot.png", pngBytes(), true);
  const bool copied = waitForCaptures(1, 5000ms);
  const bool noiseWentOn = !ended;
  wanted = false;
  noise.join();
  ASSERT_TRUE(copied) << "no copy while the noise went on";
  EXPECT_TRUE(noiseWentOn);
  EXPECT_EQ(recorder_.captures().front().fileURL(), shot);
}

TEST_F(ScreenshotWatcherTest, UnmarkedImageCausesTenRescansAndIsCopiedOnceMarked) {
  startWatching();
  const fs::path file = moveIn("Shot.png", pngBytes(), false);
  // The event's own scan counts the file once, then ten rescans 0.5 s apart, the last of which
  // finds the count at its limit and schedules nothing.
  ASSERT_TRUE(listings_.next());
  const auto firstRescan = listings_.next();
  ASSERT_TRUE(firstRescan);
  int rescans = 1;
  std::optional<SteadyTime> lastRescan = firstRescan;
  while (auto rescan = listings_.next(1500ms)) {
    EXPECT_GE(*rescan - *lastRescan, 450ms);
    lastRescan = rescan;
    ++rescans;
  }
  EXPECT_EQ(rescans, 10);
  EXPECT_TRUE(recorder_.captures().empty());

  // The marker set afterwards is an event of its own, so the file is still copied at once.
  markScreenshot(file);
  ASSERT_TRUE(waitForCaptures(1, 2000ms));
  EXPECT_EQ(recorder_.captures().front().fileURL(), file);
}

TEST_F(ScreenshotWatcherTest, ImageMarkedDuringItsRescansIsCopied) {
  startWatching();
  const fs::path file = moveIn("Later.jpeg.PNG", pngBytes(), false);
  ASSERT_TRUE(listings_.next());
  ASSERT_TRUE(listings_.next());  // the first rescan
  markScreenshot(file);
  ASSERT_TRUE(waitForCaptures(1));
  EXPECT_EQ(recorder_.captures().front().fileURL(), file);
}

TEST_F(ScreenshotWatcherTest, SizeChangeBetweenScanAndCopyRetriesHalfASecondLater) {
  startWatching();
  const std::string bytes = pngBytes();
  // A second name outside the watched folder changes the file without an event for the watcher.
  const fs::path outside = staging_ / "link.png";
  writeFile(outside, bytes);
  markScreenshot(outside);
  fs::create_hard_link(outside, staging_ / "Growing.png");
  fs::rename(staging_ / "Growing.png", folder_ / "Growing.png");

  const auto scanned = listings_.next();
  ASSERT_TRUE(scanned);
  {
    std::ofstream append(outside, std::ios::binary | std::ios::app);
    append << "more bytes";
  }
  const auto rescanned = listings_.next();
  ASSERT_TRUE(rescanned);
  // The copy step's 0.15 s, then the retry's 0.5 s.
  EXPECT_GE(*rescanned - *scanned, 600ms);
  ASSERT_TRUE(waitForCaptures(1));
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
  // A rename keeps birth time and marker; the newer first, so even a scan between the two renames
  // could not copy the older one first.
  fs::rename(newerStaged, folder_ / "Newer.png");
  fs::rename(olderStaged, folder_ / "Older.png");

  ASSERT_TRUE(waitForCaptures(1));
  EXPECT_EQ(recorder_.captures().front().fileURL(), folder_ / "Newer.png");
  // No rescan after a copy: the older one waits for the next event.
  EXPECT_EQ(listings_.untilQuiet(1000ms), 1);
  EXPECT_EQ(recorder_.captures().size(), 1u);

  nudge();
  ASSERT_TRUE(waitForCaptures(2));
  EXPECT_EQ(recorder_.captures().back().fileURL(), folder_ / "Older.png");
  EXPECT_TRUE(clipboardPNG() == testing_support::readFile(folder_ / "Older.png"));
}

TEST_F(ScreenshotWatcherTest, DamagedImageIsRetriedNineTimesThenLeftAlone) {
  startWatching();
  moveIn("Shot.png", "this is not an image", true);
  // The event's scan and nine rescans each try the copy; the tenth failure schedules nothing.
  EXPECT_EQ(listings_.untilQuiet(), 10);
  const std::vector<std::string> lines = log_.lines();
  EXPECT_EQ(lines.size(), 10u);
  for (const std::string& line : lines) EXPECT_EQ(line, "Error copying Shot.png: Cannot decode image");
  EXPECT_EQ(recorder_.count("error watchError") + recorder_.count("error permissionNeeded"), 0);
  EXPECT_TRUE(recorder_.captures().empty());
}

// A damaged newest file has its retries, then an older good one arriving with it is copied.
TEST_F(ScreenshotWatcherTest, ADamagedNewestScreenshotDoesNotStarveAnOlderGoodOne) {
  startWatching();
  const fs::path goodStaged = staging_ / "Good.png";
  writeFile(goodStaged, pngBytes());
  markScreenshot(goodStaged);
  waitForNextFileTime(goodStaged);
  const fs::path badStaged = staging_ / "Bad.png";
  writeFile(badStaged, "this is not an image");
  markScreenshot(badStaged);
  fs::rename(badStaged, folder_ / "Bad.png");
  fs::rename(goodStaged, folder_ / "Good.png");

  ASSERT_TRUE(waitForCaptures(1, 15000ms));
  EXPECT_EQ(recorder_.captures().front().fileURL(), folder_ / "Good.png");
  EXPECT_EQ(clipboardPNG(), testing_support::readFile(folder_ / "Good.png"));
  EXPECT_EQ(log_.countStartingWith("Error copying Bad.png: Cannot decode image"), 10);
  // The event's scan and nine rescans tried Bad.png, one more copied Good.png; then nothing is left
  // to try until the next event.
  EXPECT_EQ(listings_.untilQuiet(1000ms), 11);
}

// Stopping never waits for a copy under way (here one waiting for the clipboard's lock, which a copy
// from the menu holds), and that copy is not reported as a capture.
TEST_F(ScreenshotWatcherTest, StopDoesNotWaitForACopyUnderWay) {
  startWatching();
  std::unique_lock held(pelago::clipboardCopyLock());
  moveIn("Shot.png", pngBytes(), true);
  ASSERT_TRUE(listings_.next());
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

TEST_F(ScreenshotWatcherTest, EmptyScreenshotIsIgnoredUntilItHasContent) {
  startWatching();
  const fs::path file = saveScreenshot("Empty.png", "");
  // Seen and dropped without a rescan.
  EXPECT_EQ(listings_.untilQuiet(1000ms), 1);
  EXPECT_TRUE(recorder_.captures().empty());

  const std::string bytes = pngBytes();
  writeFile(file, bytes);
  ASSERT_TRUE(waitForCaptures(1));
  EXPECT_EQ(recorder_.captures().front().byteCount(), static_cast<std::int64_t>(bytes.size()));
}

TEST_F(ScreenshotWatcherTest, FileWrittenInPlaceAndMarkedLaterIsCopiedComplete) {
  startWatching();
  const fs::path file = folder_ / "Screenshot from tool.png";
  const std::string bytes = pngBytes(64);
  {
    // Created empty, written in two parts while open, closed, and only then marked.
    std::ofstream out(file, std::ios::binary);
    ASSERT_TRUE(listings_.next());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    out.flush();
    std::this_thread::sleep_for(300ms);
    out.write(bytes.data() + bytes.size() / 2, static_cast<std::streamsize>(bytes.size() - bytes.size() / 2));
  }
  ASSERT_TRUE(listings_.next());
  EXPECT_TRUE(recorder_.captures().empty());
  markScreenshot(file);

  ASSERT_TRUE(waitForCaptures(1));
  EXPECT_EQ(recorder_.captures().front().byteCount(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_TRUE(clipboardPNG() == bytes);
  listings_.untilQuiet(1000ms);
  EXPECT_EQ(recorder_.captures().size(), 1u);
}

TEST_F(ScreenshotWatcherTest, BookkeepingKeepsThe512NewestFiles) {
  setDiagnostics("1");
  startWatching();
  // 600 images with distinct birth times, made outside the folder and moved in newest first: a scan
  // that sees only part of them sees the newest part, so the cut-off comes out the same.
  std::vector<fs::path> staged;  // oldest first
  for (int i = 0; i < 600; ++i) {
    staged.push_back(staging_ / ("Image " + std::to_string(i) + ".png"));
    writeFile(staged.back(), pngBytes(4));
    waitForNextFileTime(staged.back());
  }
  for (auto file = staged.rbegin(); file != staged.rend(); ++file) fs::rename(*file, folder_ / file->filename());
  listings_.untilQuiet();

  // Index 87 is the 513th newest: its date became ignoreThrough, so it is never considered again;
  // index 88, the oldest still tracked, is.
  markScreenshot(folder_ / staged[87].filename());
  ASSERT_TRUE(listings_.next());
  markScreenshot(folder_ / staged[88].filename());
  ASSERT_TRUE(waitForCaptures(1));
  EXPECT_EQ(recorder_.captures().front().fileURL(), folder_ / staged[88].filename());

  nudge();
  listings_.untilQuiet(1000ms);
  EXPECT_EQ(recorder_.captures().size(), 1u);
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                                   "Copied: " + staged[88].filename().string() + " \u2014 0.00 MB",
                                   "Watcher state: processed=1 retries=511 tracked=512",
                               }));
}

TEST_F(ScreenshotWatcherTest, DeletedProcessedFileIsForgottenAndItsNameIsNewAgain) {
  startWatching();
  const fs::path file = saveScreenshot("Shot.png", pngBytes(8));
  ASSERT_TRUE(waitForCaptures(1));
  listings_.untilQuiet(500ms);

  fs::remove(file);
  ASSERT_TRUE(listings_.next());
  const std::string replacement = pngBytes(32);
  saveScreenshot("Shot.png", replacement);
  ASSERT_TRUE(waitForCaptures(2));
  EXPECT_EQ(recorder_.captures().back().byteCount(), static_cast<std::int64_t>(replacement.size()));
  EXPECT_TRUE(clipboardPNG() == replacement);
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
    ASSERT_TRUE(waitUntil([&] { return recorder_.count("invalidated") == 1; }));
    // The watch follows the folder to its new name; what lands there now is ignored.
    writeFile(moved / "Shot.png", pngBytes());
    markScreenshot(moved / "Shot.png");
  } else {
    fs::remove(folder_);
    ASSERT_TRUE(waitUntil([&] { return recorder_.count("invalidated") == 1; }));
  }
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(recorder_.events(), std::vector<std::string>{"invalidated"});
  EXPECT_TRUE(log_.lines().empty());

  // stop() after an invalidation still closes the descriptor.
  watcher_->stop();
  EXPECT_EQ(testing_support::inotifyDescriptorCount(), descriptorsWhileWatching - 1);
}

INSTANTIATE_TEST_SUITE_P(Fates, ScreenshotWatcherInvalidationTest,
                         testing::Values(FolderFate::moved, FolderFate::deleted));

TEST_F(ScreenshotWatcherTest, StopClosesTheDescriptorBeforeReturningAndCancelsPendingCopies) {
  const int descriptorsBefore = testing_support::inotifyDescriptorCount();
  startWatching();
  EXPECT_EQ(testing_support::inotifyDescriptorCount(), descriptorsBefore + 1);

  // Stopped between the scan that found the screenshot and its copy step 0.15 s later.
  moveIn("Shot.png", pngBytes(), true);
  ASSERT_TRUE(listings_.next());
  watcher_->stop();
  EXPECT_EQ(testing_support::inotifyDescriptorCount(), descriptorsBefore);
  watcher_->stop();
  const std::vector<std::string> eventsAtStop = recorder_.events();

  saveScreenshot("After.png", pngBytes());
  EXPECT_EQ(listings_.untilQuiet(1000ms), 0);
  EXPECT_EQ(recorder_.events(), eventsAtStop);
  EXPECT_TRUE(recorder_.captures().empty());
  EXPECT_FALSE(pasteboard_->data(pelago::PasteboardType::png).has_value());
}

TEST_F(ScreenshotWatcherTest, StartOnMissingFolderLogsAndThrowsWatchError) {
  const fs::path missing = temp_ / "Missing";
  watcher_ = makeWatcher(missing);
  EXPECT_EQ(startError(*watcher_), WatchError::watchError);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"Error watching " + missing.string() + ": No such file or directory"});
  watcher_->stop();  // nothing to stop: returns at once
}

// Runs as an unprivileged user (root ignores permissions): the test runs itself again
// (rerunTestUnprivileged) with PELAGO_UNPRIVILEGED_FOLDERS naming the two folders prepared for it.
TEST_F(ScreenshotWatcherTest, FoldersThatMayNotBeReadGivePermissionNeeded) {
  constexpr const char* subjectVariable = "PELAGO_UNPRIVILEGED_FOLDERS";
  if (const char* folders = std::getenv(subjectVariable)) {
    const std::string text = folders;
    const fs::path locked = text.substr(0, text.find(':'));
    const fs::path withdrawn = text.substr(text.find(':') + 1);

    watcher_ = makeWatcher(locked);
    EXPECT_EQ(startError(*watcher_), WatchError::permissionNeeded);
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"Error watching " + locked.string() + ": Permission denied"});

    // Access withdrawn while watching: the folder's own attribute change makes the watcher scan.
    watcher_ = makeWatcher(withdrawn);
    watcher_->start();
    ASSERT_EQ(chmod(withdrawn.c_str(), 0), 0);
    ASSERT_TRUE(waitUntil([&] { return recorder_.count("invalidated") == 1; }));
    EXPECT_EQ(recorder_.events(), (std::vector<std::string>{"change", "error permissionNeeded", "invalidated"}));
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
