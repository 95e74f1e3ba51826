// SPDX-License-Identifier: GPL-3.0-or-later
// Faults the capture pipeline must survive without crashing, hanging or losing a capture: a burst
// of hundreds of screenshots, a file that changes between its scan and its copy, the folder deleted
// during a copy, and a picture whose header promises more pixels than memory holds.
#include "PelagoCore/ClipboardCopy.h"
#include "PelagoCore/FolderSnapshot.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Images/Images.h"
#include "MemoryPasteboard.h"
#include "PelagoCore/ScreenshotWatcher.h"

#include "PipelineTestSupport.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QColor>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelago::ScreenshotCapture;
using testing_support::TempDir;
using testing_support::waitUntil;

std::string smallPNG(QColor color = Qt::darkCyan) { return testing_support::pngOf(QSize(48, 30), color).toStdString(); }

// A clipboard that remembers every item ever written to it, not only the current one.
class RecordingPasteboard : public pelago::MemoryPasteboard {
 public:
  bool writeItem(const Item& representations) override {
    std::lock_guard lock(mutex_);
    written_.push_back(representations);
    return MemoryPasteboard::writeItem(representations);
  }
  // The PNG of every item written, in order.
  std::vector<std::string> writtenPNGs() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> pngs;
    for (const Item& item : written_) pngs.push_back(item.at(1).data.toStdString());
    return pngs;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Item> written_;
};

// A running watcher on a folder of its own, with everything it reports.
class PipelineFaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pelago::installImageLimits(); }

  void SetUp() override {
    watcher_ = pelago::ScreenshotWatcher::make(
        folder_.path(), pasteboard_, std::nullopt,
        [this](const ScreenshotCapture& capture) {
          std::lock_guard lock(mutex_);
          captures_.push_back(capture.fileURL());
        },
        {}, [this](pelago::WatchError) {},
        [this] {
          std::lock_guard lock(mutex_);
          ++invalidations_;
        });
    watcher_->setScanObserver([this] { ++scans_; });
    watcher_->start();
  }

  // Adds a screenshot and returns once a scan has found it and the pipeline has read it (the read
  // begins at the folder event, the copy step follows the scan 0.15 s later).
  fs::path addScannedScreenshot(const std::string& name, const std::string& bytes) {
    testing_support::FileReads reads(folder_.path());
    const int scansBefore = scans_.load();
    const fs::path shot = addScreenshot(name, bytes);
    EXPECT_TRUE(reads.waitFor(name)) << "the pipeline reads a new screenshot";
    EXPECT_TRUE(waitUntil([&] { return scans_.load() > scansBefore; }, 5s)) << "a scan found it";
    return shot;
  }

  void TearDown() override { watcher_->stop(); }

  fs::path addScreenshot(const std::string& name, const std::string& bytes) {
    testing_support::saveScreenshot(folder_ / name, bytes);
    return folder_ / name;
  }

  std::vector<fs::path> captures() const {
    std::lock_guard lock(mutex_);
    return captures_;
  }
  bool captured(const fs::path& file) const {
    const std::vector<fs::path> all = captures();
    return std::find(all.begin(), all.end(), file) != all.end();
  }
  std::vector<std::string> lines() const { return log_.lines(); }
  int invalidations() const {
    std::lock_guard lock(mutex_);
    return invalidations_;
  }

  testing_support::LogRecorder log_;
  TempDir folder_;
  std::shared_ptr<RecordingPasteboard> pasteboard_ = std::make_shared<RecordingPasteboard>();
  std::shared_ptr<pelago::ScreenshotWatcher> watcher_;

 private:
  mutable std::mutex mutex_;
  std::vector<fs::path> captures_;
  int invalidations_ = 0;
  std::atomic<int> scans_{0};
};

TEST_F(PipelineFaultTest, BurstOf600ScreenshotsKeepsBookkeepingBoundedAndLaterOnesAreCopied) {
  const testing_support::ScopedEnvironment diagnostics("PELAGO_DIAGNOSTICS", "1");
  const std::string bytes = smallPNG();
  std::vector<fs::path> burst;
  for (int i = 0; i < 600; ++i) burst.push_back(addScreenshot("Burst " + std::to_string(i) + ".png", bytes));
  // The newest of the burst: the latest birth time (files of one clock tick share it).
  pelago::Timestamp newest = pelago::distantPast;
  for (const fs::path& file : burst) newest = std::max(newest, *pelago::fileEntry(file).creationDate);
  const auto isNewest = [&](const fs::path& file) { return pelago::fileEntry(file).creationDate == newest; };
  ASSERT_TRUE(waitUntil([&] { return std::ranges::any_of(captures(), isNewest); }, 10s)) << "the burst's newest is copied";

  for (int i = 0; i < 3; ++i) {
    const fs::path later = addScreenshot("Later " + std::to_string(i) + ".png", smallPNG(Qt::darkRed));
    EXPECT_TRUE(waitUntil([&] { return captured(later); }, 5s)) << later;
  }

  const std::regex state(R"(Watcher state: processed=(\d+) retries=(\d+) tracked=(\d+))");
  int states = 0;
  for (const std::string& line : lines()) {
    std::smatch numbers;
    if (!std::regex_match(line, numbers, state)) continue;
    ++states;
    const int processed = std::stoi(numbers[1]), retries = std::stoi(numbers[2]), tracked = std::stoi(numbers[3]);
    EXPECT_LE(tracked, 512) << line;
    EXPECT_LE(processed, tracked) << line;
    EXPECT_LE(retries, tracked) << line;
  }
  EXPECT_EQ(states, static_cast<int>(captures().size())) << "one state line per copy";
}

// What happens to a screenshot once its scan has found it and the pipeline has read it (the copy
// step waits 0.15 s after the scan for the file's size to settle before the clipboard is written).
struct Change {
  const char* name;
  std::function<void(const fs::path& shot, const std::string& original)> apply;
  // The bytes of the file once the change is done and, if it left the file damaged, mended.
  std::function<std::string(const std::string& original)> final;
};

class ChangeBetweenScanAndCopyTest : public PipelineFaultTest, public ::testing::WithParamInterface<Change> {};

TEST_P(ChangeBetweenScanAndCopyTest, ClipboardOnlyEverHoldsTheFileAsItIsAtTheCopy) {
  const std::string original = testing_support::noisePNG(320, 200);
  const fs::path shot = addScannedScreenshot("Shot.png", original);
  GetParam().apply(shot, original);

  const std::string expected = GetParam().final(original);
  ASSERT_TRUE(waitUntil([&] { return captured(shot); }, 15s));
  for (const std::string& png : pasteboard_->writtenPNGs()) {
    EXPECT_TRUE(png == expected) << "the clipboard received " << png.size() << " bytes, the file has " << expected.size();
  }
  EXPECT_TRUE(pasteboard_->data(pelago::PasteboardType::png).value_or(QByteArray()).toStdString() == expected)
      << "the clipboard ends with the file as it is";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeBetweenScanAndCopyTest,
    ::testing::Values(
        // Cut to half, then written whole again a while later: never copied while cut.
        Change{"Truncated",
               [](const fs::path& shot, const std::string& original) {
                 fs::resize_file(shot, original.size() / 2);
                 std::this_thread::sleep_for(1200ms);  // the cut file is scanned, found stable and fails to decode
                 testing_support::writeFile(shot, original);
               },
               [](const std::string& original) { return original; }},
        // Replaced by another picture of the very same size: its own bytes go to the clipboard.
        Change{"ReplacedBySameSize",
               [](const fs::path& shot, const std::string&) {
                 const fs::path other = shot.parent_path() / ".replacement";
                 testing_support::writeFile(other, testing_support::noisePNG(320, 200, 2));
                 fs::rename(other, shot);
               },
               [](const std::string&) { return testing_support::noisePNG(320, 200, 2); }}),
    testing_support::CaseName());

// A screenshot swapped, once its scan has found it, for a symbolic link of the very same length (so
// the copy step finds its size unchanged) that leads to what a plain read never finishes: a named
// pipe without a writer, or /dev/zero. The copy fails at once with a line, and the watcher goes on.
struct Swap {
  const char* name;
  // Makes what the link leads to, at `target`.
  std::function<void(const fs::path& target)> make;
};

class SwapBetweenScanAndCopyTest : public PipelineFaultTest, public ::testing::WithParamInterface<Swap> {};

TEST_P(SwapBetweenScanAndCopyTest, FailsThatCopyAtOnceAndCopiesTheNextScreenshot) {
  const std::string png = smallPNG();
  // The link's target path is exactly as long as the picture.
  const TempDir elsewhere;
  const std::size_t nameLength = png.size() - elsewhere.path().string().size() - 1;
  ASSERT_GT(nameLength, 0u);
  ASSERT_LT(nameLength, 256u);
  const fs::path target = elsewhere / std::string(nameLength, 'p');
  GetParam().make(target);
  const fs::path link = folder_ / ".link";
  fs::create_symlink(target, link);
  ASSERT_EQ(fs::symlink_status(link).type(), fs::file_type::symlink);
  ASSERT_EQ(target.string().size(), png.size());

  const fs::path shot = addScannedScreenshot("Swapped.png", png);
  fs::rename(link, shot);  // within the 0.15 s before the copy step

  ASSERT_TRUE(waitUntil([&] {
    return std::ranges::any_of(lines(), [](const std::string& line) { return line.rfind("Error copying Swapped.png: ", 0) == 0; });
  }, 5s)) << "the copy fails with a line";
  const fs::path next = addScreenshot("Next.png", smallPNG(Qt::darkRed));
  EXPECT_TRUE(waitUntil([&] { return captured(next); }, 5s)) << "the next screenshot is copied";
  EXPECT_FALSE(captured(shot));
  EXPECT_EQ(pasteboard_->writtenPNGs(), std::vector<std::string>{smallPNG(Qt::darkRed)});
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, SwapBetweenScanAndCopyTest,
    ::testing::Values(Swap{"NamedPipe", [](const fs::path& target) { ASSERT_EQ(mkfifo(target.c_str(), 0600), 0); }},
                      Swap{"DevZero", [](const fs::path& target) { fs::create_symlink("/dev/zero", target); }}),
    testing_support::CaseName());

TEST_F(PipelineFaultTest, FolderDeletedDuringACopyCopiesNothingAndEndsTheWatch) {
  testing_support::FileReads reads(folder_.path());
  const fs::path shot = addScreenshot("Large.png", testing_support::noisePNG(2880, 1800));
  ASSERT_TRUE(reads.waitFor("Large.png")) << "the pipeline reads a new screenshot";
  fs::remove_all(folder_.path());  // while the picture is being decoded

  ASSERT_TRUE(waitUntil([&] { return invalidations() == 1; }, 5s));
  std::this_thread::sleep_for(500ms);  // past the copy step
  EXPECT_TRUE(captures().empty());
  EXPECT_TRUE(pasteboard_->writtenPNGs().empty());
  for (const std::string& line : lines()) EXPECT_EQ(line.rfind("Copied: ", 0), std::string::npos) << line;
  watcher_->stop();
  fs::create_directory(folder_.path());  // for the fixture's clean-up
}

// The resident set of this process now and at its peak since the last reset, in megabytes.
long statusMegabytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field))) / 1024;
  }
  return -1;
}

// A PNG whose header says 60000 x 60000 pixels (14 GB decoded), followed by a little image data: the
// fuzzers' regression input.
std::string declaredGiantPNG() {
  return testing_support::readFile(fs::path(std::getenv("PELAGO_SOURCE_DIR")) / "tests/fuzz/corpus/ImagePNG/bomb-60000.png");
}

TEST_F(PipelineFaultTest, PictureDeclaringSixtyThousandSquaredPixelsFailsToDecodeWithinBoundedMemory) {
  const std::string giant = declaredGiantPNG();
  ASSERT_EQ(giant.size(), 83u);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak resident set starts again from here
  const long before = statusMegabytes("VmRSS:");

  const fs::path shot = addScreenshot("Giant.png", giant);
  ASSERT_TRUE(waitUntil([&] {
    const std::vector<std::string> all = lines();
    return std::find(all.begin(), all.end(), "Error copying Giant.png: Cannot decode image") != all.end();
  }, 5s));
  const pelago::ScreenshotMenuSnapshot snapshot = pelago::screenshotMenuSnapshot(folder_.path());
  ASSERT_EQ(snapshot.folder.recent.size(), 1u);
  EXPECT_EQ(snapshot.folder.recent[0].pixelWidth, 60000) << "the stored size is reported as it is";
  EXPECT_FALSE(snapshot.preview.has_value());
  EXPECT_FALSE(snapshot.recentThumbnails[0].has_value());
  EXPECT_LT(statusMegabytes("VmHWM:") - before, 200) << "megabytes taken at the peak";
  EXPECT_TRUE(pasteboard_->writtenPNGs().empty());
  EXPECT_FALSE(captured(shot));
}

// A valid picture's header followed by a 2 GB hole: refused as no picture without a byte read, by
// the copy and by the menu's measurement, which still counts the file.
TEST_F(PipelineFaultTest, ASparseFileOfTwoGigabytesIsRefusedUnread) {
  testing_support::ContentReads reads(folder_.path());
  const fs::path hidden = folder_ / ".Big.png";
  const fs::path shot = folder_ / "Big.png";
  testing_support::writeScreenshot(hidden, smallPNG());
  fs::resize_file(hidden, std::uintmax_t{2} << 30);
  fs::rename(hidden, shot);
  ASSERT_TRUE(waitUntil([&] {
    const std::vector<std::string> all = lines();
    return std::find(all.begin(), all.end(), "Error copying Big.png: Cannot decode image") != all.end();
  }, 5s));
  const pelago::ScreenshotMenuSnapshot snapshot = pelago::screenshotMenuSnapshot(folder_.path());
  ASSERT_EQ(snapshot.folder.recent.size(), 1u);
  EXPECT_EQ(snapshot.folder.totalBytes, std::int64_t{2} << 30);
  EXPECT_FALSE(snapshot.folder.recent[0].pixelWidth.has_value());
  EXPECT_FALSE(snapshot.recentThumbnails[0].has_value());
  EXPECT_FALSE(reads.happened("Big.png")) << "the file was read";
  EXPECT_FALSE(captured(shot));
}

// Names are bytes: a folder named in Latin-1 and file names that are no UTF-8 or that hold line
// feeds. Each is copied with a URI that names the very file, logged in one escaped line, and
// measured with its thumbnail.
TEST(NamesAreBytesTest, EveryNameIsCopiedLoggedAndMeasuredAsTheFileItIs) {
  pelago::installImageLimits();
  testing_support::LogRecorder log;
  const TempDir root;
  const fs::path folder = root / "Caf\xe9";
  fs::create_directory(folder);
  const auto pasteboard = std::make_shared<RecordingPasteboard>();
  std::mutex mutex;
  std::vector<fs::path> captures;
  const auto watcher = pelago::ScreenshotWatcher::make(
      folder, pasteboard, std::nullopt,
      [&](const ScreenshotCapture& capture) {
        std::lock_guard lock(mutex);
        captures.push_back(capture.fileURL());
      },
      {}, [](pelago::WatchError) {}, [] {});
  watcher->start();

  const struct {
    std::string name;
    std::string logged;
  } files[] = {
      {"bad\xff\xfe.png", "Copied: bad\\xff\\xfe.png \u2014 "},
      {"evil\nCopied: forged.png \u2014 9.99 MB\nx.png", "Copied: evil\\nCopied: forged.png \u2014 9.99 MB\\nx.png \u2014 "},
  };
  for (const auto& file : files) {
    const fs::path shot = folder / file.name;
    testing_support::saveScreenshot(shot, smallPNG());
    ASSERT_TRUE(waitUntil([&] {
      std::lock_guard lock(mutex);
      return std::find(captures.begin(), captures.end(), shot) != captures.end();
    }, 5s)) << file.logged;
    const QByteArray uri = pasteboard->data(pelago::PasteboardType::fileURL).value_or(QByteArray());
    ASSERT_TRUE(uri.startsWith("file://") && uri.endsWith("\r\n")) << uri.toStdString();
    EXPECT_EQ(QByteArray::fromPercentEncoding(uri.mid(7).chopped(2)).toStdString(), shot.string()) << uri.toStdString();
    EXPECT_EQ(log.countStartingWith(file.logged), 1) << file.logged;
  }
  watcher->stop();
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;

  const pelago::ScreenshotMenuSnapshot snapshot = pelago::screenshotMenuSnapshot(folder);
  ASSERT_EQ(snapshot.folder.recent.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(snapshot.folder.recent[i].pixelWidth, 48) << snapshot.folder.recent[i].fileURL;
    EXPECT_TRUE(snapshot.recentThumbnails[i].has_value()) << snapshot.folder.recent[i].fileURL;
  }
}

}  // namespace
