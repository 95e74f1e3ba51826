// SPDX-License-Identifier: GPL-3.0-or-later
// A copy prepared ahead of its write: the prepared item is written only while the file is unchanged;
// any change in between makes the copy read the file afresh, so the clipboard always receives what a
// plain copy would put there.
#include "PelagoCore/ClipboardCopy.h"
#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Images/Images.h"
#include "MemoryPasteboard.h"

#include "TestPictures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QColor>

#include <fcntl.h>
#include <atomic>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

// A small PNG of one colour, padded to one length for all colours (readers ignore what follows a
// PNG's end chunk), so that one file can be rewritten with another colour at the same size.
std::string png(QColor color) {
  std::string padded = testing_support::pngOf({40, 30}, color).toStdString();
  padded.resize(512, '\0');
  return padded;
}

// The kernel stamps file times from its coarse clock; after this the file's last change lies before
// a preparation that begins now.
void nextClockTick() { std::this_thread::sleep_for(20ms); }

QByteArray clipboardPNG(pelago::MemoryPasteboard& pasteboard) { return pasteboard.data(pelago::PasteboardType::png).value_or(QByteArray()); }

class PreparedCopyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pelago::installImageLimits(); }
  void SetUp() override {
    testing_support::writeFile(shot, png(Qt::red));
    nextClockTick();
  }
  TempDir folder;
  const fs::path shot = folder / "Shot.png";
  pelago::MemoryPasteboard pasteboard;
};

TEST_F(PreparedCopyTest, UnchangedFileGetsThePreparedItem) {
  const pelago::PreparedCopy prepared = pelago::prepareCopy(shot);
  EXPECT_TRUE(pasteboard.items().empty()) << "preparing writes nothing";
  EXPECT_EQ(pelago::copyToPasteboard(shot, pasteboard, prepared), static_cast<std::int64_t>(png(Qt::red).size()));
  ASSERT_EQ(pasteboard.items().size(), 1u);
  // The very bytes prepared earlier, not a second reading of the file.
  EXPECT_EQ(clipboardPNG(pasteboard).constData(), prepared.item[1].data.constData());
}

struct Change {
  const char* name;
  std::function<void(const fs::path& shot)> apply;
};

class PreparedCopyChangeTest : public PreparedCopyTest, public ::testing::WithParamInterface<Change> {};

TEST_P(PreparedCopyChangeTest, ChangedFileIsCopiedAfresh) {
  const pelago::PreparedCopy prepared = pelago::prepareCopy(shot);
  GetParam().apply(shot);
  pelago::copyToPasteboard(shot, pasteboard, prepared);
  const std::string now = testing_support::readFile(shot);
  EXPECT_EQ(clipboardPNG(pasteboard).toStdString(), now) << "the file as it is at the copy";
  EXPECT_NE(clipboardPNG(pasteboard).constData(), prepared.item[1].data.constData());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PreparedCopyChangeTest,
    ::testing::Values(
        Change{"RewrittenInPlaceWithItsSizeAndModificationTime",
               [](const fs::path& shot) {
                 struct stat before {};
                 ASSERT_EQ(stat(shot.c_str(), &before), 0);
                 testing_support::writeFile(shot, png(Qt::blue));
                 const timespec times[2] = {before.st_atim, before.st_mtim};
                 ASSERT_EQ(utimensat(AT_FDCWD, shot.c_str(), times, 0), 0);
               }},
        Change{"ReplacedByAnotherFileOfTheSameSize",
               [](const fs::path& shot) {
                 const fs::path other = shot.parent_path() / ".other.png";
                 testing_support::writeFile(other, png(Qt::green));
                 fs::rename(other, shot);
               }},
        Change{"Grown", [](const fs::path& shot) { testing_support::writeFile(shot, png(Qt::red) + "trailing"); }}),
    [](const auto& test) { return std::string(test.param.name); });

// A screenshot is prepared as soon as it appears, often within the clock tick of its last change.
class SameTickPreparation : public PreparedCopyTest {
 protected:
  // Writes the file anew and returns within the tick of that write, with the delay its preparation
  // is given then.
  std::chrono::nanoseconds writeAndCatchItsTick() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      testing_support::writeFile(shot, png(Qt::red));
      const auto changed = pelago::fileEntry(shot).statusChangeDate;
      EXPECT_TRUE(changed);
      const std::chrono::nanoseconds delay = pelago::preparationDelay(shot);
      if (changed && pelago::coarseNow() <= *changed) return delay;
    }
    ADD_FAILURE() << "never caught the tick of a write";
    return {};
  }
  static std::chrono::nanoseconds tick() {
    timespec resolution{};
    clock_getres(CLOCK_REALTIME_COARSE, &resolution);
    return std::chrono::seconds(resolution.tv_sec) + std::chrono::nanoseconds(resolution.tv_nsec);
  }
};

TEST_F(SameTickPreparation, IsPutOffForTheRestOfTheTickAndThenGetsThePreparedItem) {
  const std::chrono::nanoseconds delay = writeAndCatchItsTick();
  EXPECT_GT(delay, 0ns);
  EXPECT_LE(delay, 3 * tick());
  std::this_thread::sleep_for(delay);
  EXPECT_EQ(pelago::preparationDelay(shot), 0ns) << "the tick has passed";
  const pelago::PreparedCopy prepared = pelago::prepareCopy(shot);
  pelago::copyToPasteboard(shot, pasteboard, prepared);
  EXPECT_EQ(clipboardPNG(pasteboard).constData(), prepared.item[1].data.constData()) << "read a second time";
}

TEST_F(SameTickPreparation, AnItemMadeWithinTheTickIsNotVouchedFor) {
  writeAndCatchItsTick();
  const pelago::PreparedCopy prepared = pelago::prepareCopy(shot);
  pelago::copyToPasteboard(shot, pasteboard, prepared);
  EXPECT_EQ(clipboardPNG(pasteboard).toStdString(), png(Qt::red));
  EXPECT_NE(clipboardPNG(pasteboard).constData(), prepared.item[1].data.constData()) << "a change in the tick could be unseen";
}

TEST_F(SameTickPreparation, AChangeRightAfterItIsStillSeen) {
  std::this_thread::sleep_for(writeAndCatchItsTick());
  const pelago::PreparedCopy prepared = pelago::prepareCopy(shot);
  // Same size, the modification time put back: only the status-change time can tell.
  struct stat before {};
  ASSERT_EQ(stat(shot.c_str(), &before), 0);
  testing_support::writeFile(shot, png(Qt::blue));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, shot.c_str(), times, 0), 0);
  pelago::copyToPasteboard(shot, pasteboard, prepared);
  EXPECT_EQ(clipboardPNG(pasteboard).toStdString(), png(Qt::blue));
}

TEST_F(PreparedCopyTest, AFileChangedInAnEarlierTickIsNotPutOff) { EXPECT_EQ(pelago::preparationDelay(shot), 0ns); }

// While a copy of a file is under way, a decode of it that can wait waits for its end; other files
// are not held up.
TEST_F(PreparedCopyTest, ADecodeWaitsForTheCopyOfItsFileOnly) {
  std::optional<pelago::PreparedCopy> prepared = pelago::prepareCopy(shot);
  std::atomic<bool> waited{false};
  std::thread decode([&] {
    pelago::waitForCopyOf(shot);
    waited = true;
  });
  pelago::waitForCopyOf(folder / "Other.png");
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(waited) << "went ahead while the copy was under way";
  pelago::copyToPasteboard(shot, pasteboard, *prepared);
  EXPECT_FALSE(waited) << "the copy is under way until its item is gone";
  prepared.reset();
  decode.join();
  EXPECT_TRUE(waited);
  pelago::waitForCopyOf(shot);
}

TEST_F(PreparedCopyTest, ItemPreparedForAnotherFileIsNotUsed) {
  const fs::path other = folder / "Other.png";
  testing_support::writeFile(other, png(Qt::blue));
  nextClockTick();
  pelago::copyToPasteboard(shot, pasteboard, pelago::prepareCopy(other));
  EXPECT_EQ(clipboardPNG(pasteboard).toStdString(), png(Qt::red));
}

TEST_F(PreparedCopyTest, FileGoneSincePreparingLeavesTheClipboardAlone) {
  const pelago::PreparedCopy prepared = pelago::prepareCopy(shot);
  fs::remove(shot);
  try {
    pelago::copyToPasteboard(shot, pasteboard, prepared);
    FAIL() << "copied a file that is gone";
  } catch (const pelago::Error& error) {
    EXPECT_EQ(error.domain(), pelago::Error::Domain::file);
    EXPECT_EQ(error.code(), pelago::Error::fileNoSuchFile);
  }
  EXPECT_TRUE(pasteboard.items().empty());
}

}  // namespace
