// SPDX-License-Identifier: GPL-3.0-or-later
// The menu measurement with the desktop's shared thumbnail cache: which entries it reads, which it
// ignores and replaces, how it writes them, and that what it shows is what a fresh decode shows.
#include "PelagoCore/FolderSnapshot.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Images/FreedesktopThumbnails.h"
#include "PelagoCore/Platform/Images/Images.h"

#include "TestPictures.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelago::FreedesktopThumbnails;
using pelago::ScreenshotMenuSnapshot;
using Size = FreedesktopThumbnails::Size;
using testing_support::TempDir;

// A screenshot-like picture: two colours side by side, so a stand-in of one colour is told apart.
QImage twoColours(QSize size, QColor left, QColor right) {
  QImage image = testing_support::filledImage(size, left);
  QPainter(&image).fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), right);
  return image;
}

// An entry as another program would write it: `image` with the given text keys.
void writeEntry(const fs::path& path, const QImage& image, const std::map<QString, QString>& keys) {
  fs::create_directories(path.parent_path());
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImage entry = image;
  for (const auto& [key, value] : keys) entry.setText(key, value);
  ASSERT_TRUE(QImageWriter(&buffer, "png").write(entry));
  testing_support::writeFile(path, bytes.toStdString());
}

std::optional<QImage> readEntry(const fs::path& path) {
  QImage image;
  if (!image.load(pelago::toQString(path), "png")) return std::nullopt;
  return image;
}

QString mtimeKey(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(stat(file.c_str(), &status), 0);
  return QString::number(static_cast<long long>(status.st_mtim.tv_sec));
}

// The two keys that make an entry valid for `file` as it is now.
std::map<QString, QString> validKeys(const fs::path& file) {
  return {{"Thumb::URI", pelago::fileURLString(file)}, {"Thumb::MTime", mtimeKey(file)}};
}

mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

void expectSamePictures(const ScreenshotMenuSnapshot& actual, const ScreenshotMenuSnapshot& expected) {
  ASSERT_EQ(actual.preview.has_value(), expected.preview.has_value());
  if (expected.preview) {
    EXPECT_EQ(actual.preview->size(), expected.preview->size());
    EXPECT_TRUE(actual.preview->convertToFormat(QImage::Format_RGB32) == expected.preview->convertToFormat(QImage::Format_RGB32));
  }
  ASSERT_EQ(actual.recentThumbnails.size(), expected.recentThumbnails.size());
  for (std::size_t i = 0; i < expected.recentThumbnails.size(); ++i) {
    ASSERT_EQ(actual.recentThumbnails[i].has_value(), expected.recentThumbnails[i].has_value()) << i;
    if (!expected.recentThumbnails[i]) continue;
    EXPECT_EQ(actual.recentThumbnails[i]->size(), expected.recentThumbnails[i]->size()) << i;
    EXPECT_TRUE(actual.recentThumbnails[i]->convertToFormat(QImage::Format_RGB32) ==
                expected.recentThumbnails[i]->convertToFormat(QImage::Format_RGB32))
        << i;
  }
}

class FreedesktopThumbnailsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pelago::installImageLimits(); }

  // A measurement as after a restart: nothing decoded in this process yet.
  ScreenshotMenuSnapshot measure(double density = 1) {
    pelago::MenuSnapshotOptions options;
    options.sharedThumbnails = &shared_;
    options.pixelDensity = density;
    return pelago::screenshotMenuSnapshot(folder_, options);
  }

  fs::path addScreenshot(const std::string& name, const QImage& image, const char* format = "PNG") {
    const fs::path path = folder_ / name;
    testing_support::writeScreenshot(path, testing_support::encodedImage(image, format).toStdString());
    return path;
  }

  TempDir temp_;
  const fs::path folder_ = [this] {
    fs::create_directory(temp_ / "Shots");
    return temp_ / "Shots";
  }();
  const fs::path root_ = temp_ / "cache" / "thumbnails";
  FreedesktopThumbnails shared_{root_};
};

TEST_F(FreedesktopThumbnailsTest, EntriesAreNamedByTheURIsDigestAndCarryTheKeys) {
  const fs::path file = addScreenshot("Screenshot 1.png", twoColours({2880, 1800}, Qt::red, Qt::blue));
  measure();

  const QByteArray digest =
      QCryptographicHash::hash(pelago::fileURLString(file).toLatin1(), QCryptographicHash::Md5).toHex();
  const std::map<Size, QSize> expected = {{Size::xLarge, {512, 320}}, {Size::xxLarge, {1024, 640}}};
  for (const auto& [size, pixels] : expected) {
    const fs::path entry = shared_.entryPath(file, size);
    EXPECT_EQ(entry.filename().string(), digest.toStdString() + ".png");
    EXPECT_EQ(entry.parent_path().filename(), size == Size::xLarge ? "x-large" : "xx-large");
    const std::optional<QImage> image = readEntry(entry);
    ASSERT_TRUE(image.has_value()) << entry;
    EXPECT_EQ(image->size(), pixels);
    EXPECT_EQ(image->text("Thumb::URI"), pelago::fileURLString(file));
    EXPECT_EQ(image->text("Thumb::MTime"), mtimeKey(file));
    EXPECT_EQ(image->text("Thumb::Size").toLongLong(), static_cast<long long>(fs::file_size(file)));
    EXPECT_EQ(image->text("Thumb::Image::Width"), "2880");
    EXPECT_EQ(modeOf(entry), 0600u);
    EXPECT_EQ(modeOf(entry.parent_path()), 0700u);
    // Written under a temporary name and renamed: nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);
  }
  EXPECT_EQ(modeOf(root_), 0700u);
  EXPECT_EQ(modeOf(root_.parent_path()), 0700u);
}

// The URI is made from the name's bytes, so a name that is no valid UTF-8 has the entry every other
// program computes for it.
TEST_F(FreedesktopThumbnailsTest, AnEntrysNameComesFromTheRawBytesOfThePath) {
  const fs::path file = addScreenshot("Shot \xff.png", twoColours({1280, 800}, Qt::red, Qt::blue));
  measure();
  const std::string uri = "file://" + folder_.string() + "/Shot%20%FF.png";
  const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(uri), QCryptographicHash::Md5).toHex();
  const fs::path entry = root_ / "xx-large" / (digest.toStdString() + ".png");
  const std::optional<QImage> image = readEntry(entry);
  ASSERT_TRUE(image.has_value()) << entry;
  EXPECT_EQ(image->text("Thumb::URI").toStdString(), uri);
  EXPECT_EQ(entry, shared_.entryPath(file, Size::xxLarge));
}

// The newest file's preview needs an xx-large entry; for the thumbnail of an older one x-large will
// do, and nothing is written for either.
TEST_F(FreedesktopThumbnailsTest, AValidEntryIsShownInsteadOfTheFile) {
  const fs::path older = addScreenshot("Screenshot 1.png", twoColours({2880, 1800}, Qt::red, Qt::blue));
  std::this_thread::sleep_for(20ms);
  const fs::path newest = addScreenshot("Screenshot 2.png", twoColours({2880, 1800}, Qt::red, Qt::blue));
  // Entries of the right size and keys whose picture differs from the file: only a read shows them.
  writeEntry(shared_.entryPath(newest, Size::xxLarge), testing_support::filledImage({1024, 640}, Qt::green),
             validKeys(newest));
  writeEntry(shared_.entryPath(older, Size::xLarge), testing_support::filledImage({512, 320}, Qt::yellow),
             validKeys(older));

  const ScreenshotMenuSnapshot snapshot = measure();
  ASSERT_EQ(snapshot.folder.recent[0].fileURL, newest);
  ASSERT_TRUE(snapshot.preview.has_value());
  EXPECT_EQ(snapshot.preview->size(), QSize(640, 400));
  EXPECT_EQ(snapshot.preview->pixelColor(600, 200), QColor(Qt::green));
  const std::map<std::size_t, QColor> shown = {{0, Qt::green}, {1, Qt::yellow}};
  for (const auto& [index, colour] : shown) {
    ASSERT_TRUE(snapshot.recentThumbnails[index].has_value()) << index;
    EXPECT_EQ(snapshot.recentThumbnails[index]->size(), QSize(144, 90)) << index;
    EXPECT_EQ(snapshot.recentThumbnails[index]->pixelColor(130, 45), colour) << index;
  }
  // A valid entry is not written again.
  EXPECT_EQ(readEntry(shared_.entryPath(newest, Size::xxLarge))->pixelColor(1000, 300), QColor(Qt::green));
  EXPECT_EQ(readEntry(shared_.entryPath(older, Size::xLarge))->pixelColor(500, 300), QColor(Qt::yellow));
  EXPECT_FALSE(fs::exists(shared_.entryPath(newest, Size::xLarge)));
  EXPECT_FALSE(fs::exists(shared_.entryPath(older, Size::xxLarge)));
}

// Each entry is refused, the file decoded, and the entry replaced by one of the file.
TEST_F(FreedesktopThumbnailsTest, StaleForeignCorruptOrTooSmallEntriesAreIgnoredAndReplaced) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& entry)> plant;
  };
  const QImage green = testing_support::filledImage({1024, 640}, Qt::green);
  const std::vector<Case> cases = {
      {"older modification time",
       [&](const fs::path& file, const fs::path& entry) {
         std::map<QString, QString> keys = validKeys(file);
         keys["Thumb::MTime"] = QString::number(keys["Thumb::MTime"].toLongLong() - 1);
         writeEntry(entry, green, keys);
       }},
      {"another file's URI",
       [&](const fs::path& file, const fs::path& entry) {
         std::map<QString, QString> keys = validKeys(file);
         keys["Thumb::URI"] = pelago::fileURLString(file.parent_path() / "Other.png");
         writeEntry(entry, green, keys);
       }},
      {"another size in bytes",
       [&](const fs::path& file, const fs::path& entry) {
         std::map<QString, QString> keys = validKeys(file);
         keys["Thumb::Size"] = "1";
         writeEntry(entry, green, keys);
       }},
      {"no keys", [&](const fs::path&, const fs::path& entry) { writeEntry(entry, green, {}); }},
      {"damaged PNG",
       [&](const fs::path&, const fs::path& entry) {
         fs::create_directories(entry.parent_path());
         testing_support::writeFile(entry, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x7f'));
       }},
      {"larger than its folder allows",
       [&](const fs::path& file, const fs::path& entry) {
         writeEntry(entry, testing_support::filledImage({1100, 688}, Qt::green), validKeys(file));
       }},
      {"smaller than the preview",
       [&](const fs::path& file, const fs::path& entry) {
         writeEntry(entry, testing_support::filledImage({512, 320}, Qt::green), validKeys(file));
       }},
  };
  int index = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const fs::path file = addScreenshot("Screenshot " + std::to_string(++index) + ".png",
                                        twoColours({1440, 900}, Qt::red, Qt::blue));
    const fs::path entry = shared_.entryPath(file, Size::xxLarge);
    test.plant(file, entry);

    const ScreenshotMenuSnapshot snapshot = measure();
    ASSERT_TRUE(snapshot.preview.has_value());
    EXPECT_EQ(snapshot.folder.recent[0].fileURL, file);
    EXPECT_EQ(snapshot.preview->size(), QSize(640, 400));
    EXPECT_TRUE(testing_support::colorsNear(snapshot.preview->pixelColor(600, 200), Qt::blue, 8));

    const std::optional<QImage> replaced = readEntry(entry);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(replaced->size(), QSize(1024, 640));
    EXPECT_EQ(replaced->text("Thumb::URI"), pelago::fileURLString(file));
    EXPECT_EQ(replaced->text("Thumb::MTime"), mtimeKey(file));
    EXPECT_TRUE(testing_support::colorsNear(replaced->pixelColor(1000, 300), Qt::blue, 8));
    EXPECT_EQ(modeOf(entry), 0600u);
    fs::remove(file);
  }
}

// After a restart the pictures come from the entries written before it, and they are exactly what
// a fresh decode gives: sizes, orientation and pixels, for a screenshot, a JPEG stored sideways and
// a very wide one (whose preview at 2x needs more than xx-large holds, so it is decoded again).
TEST_F(FreedesktopThumbnailsTest, PicturesFromEntriesAreThoseOfAFreshDecode) {
  addScreenshot("Screenshot 1.png", twoColours({2880, 1800}, Qt::yellow, Qt::darkGreen));
  std::this_thread::sleep_for(20ms);
  addScreenshot("Screenshot 2.png", twoColours({3000, 400}, Qt::cyan, Qt::magenta));
  std::this_thread::sleep_for(20ms);
  testing_support::writeScreenshot(folder_ / "Screenshot 3.jpg",
                                   testing_support::jpegTurnedClockwise(twoColours({1600, 1200}, Qt::red, Qt::blue)));

  for (const double density : {1.0, 2.0}) {
    SCOPED_TRACE(density);
    fs::remove_all(root_);
    pelago::MenuSnapshotOptions fresh;
    fresh.pixelDensity = density;
    const ScreenshotMenuSnapshot decoded = pelago::screenshotMenuSnapshot(folder_, fresh);
    measure(density);  // writes the entries
    ASSERT_TRUE(fs::exists(root_ / "xx-large"));
    expectSamePictures(measure(density), decoded);
  }
}

// Handed on, the entries are written only when that work runs, after the measurement returned
// complete; the work holds its own copy of the cache (the measurement's is gone by then) and writes
// no entry for a file changed since its decode.
TEST_F(FreedesktopThumbnailsTest, EntriesHandedOnAreWrittenWhenThatWorkRuns) {
  const fs::path changed = addScreenshot("Screenshot 1.png", twoColours({1440, 900}, Qt::red, Qt::blue));
  std::this_thread::sleep_for(20ms);
  const fs::path kept = addScreenshot("Screenshot 2.png", twoColours({1440, 900}, Qt::red, Qt::blue));

  std::vector<pelago::DeferredWork> handed;
  std::size_t thumbnailsAtHandOver = 0;
  std::size_t lastStepThumbnails = 0;
  {
    const FreedesktopThumbnails shared{root_};
    pelago::MenuSnapshotOptions options;
    options.sharedThumbnails = &shared;
    options.progress = [&](const ScreenshotMenuSnapshot& step) {
      const auto& thumbnails = step.recentThumbnails;
      lastStepThumbnails = static_cast<std::size_t>(
          std::count_if(thumbnails.begin(), thumbnails.end(), [](const auto& image) { return image.has_value(); }));
    };
    options.deferSharedWrites = [&](pelago::DeferredWork work) {
      thumbnailsAtHandOver = lastStepThumbnails;
      handed.push_back(std::move(work));
    };
    const ScreenshotMenuSnapshot snapshot = pelago::screenshotMenuSnapshot(folder_, options);
    ASSERT_TRUE(snapshot.preview.has_value());
  }
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(thumbnailsAtHandOver, 2u) << "handed on once the complete snapshot was shown";
  EXPECT_FALSE(fs::exists(root_)) << "nothing written before the work runs";

  addScreenshot(changed.filename().string(), testing_support::filledImage({1440, 900}, Qt::green));
  handed.front()();
  for (const Size size : FreedesktopThumbnails::sizes) {
    const std::optional<QImage> entry = readEntry(shared_.entryPath(kept, size));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->text("Thumb::URI"), pelago::fileURLString(kept));
    EXPECT_EQ(modeOf(shared_.entryPath(kept, size)), 0600u);
    EXPECT_FALSE(fs::exists(shared_.entryPath(changed, size)));
  }
}

TEST_F(FreedesktopThumbnailsTest, EntriesOfTheCachesOwnFilesAreNeverWritten) {
  const fs::path inside = root_ / "x-large" / "picture.png";
  fs::create_directories(inside.parent_path());
  testing_support::writeFile(inside, testing_support::pngOf({600, 400}, Qt::red).toStdString());
  EXPECT_FALSE(shared_.write(inside, pelago::fileEntry(inside), {600, 400}, Size::xLarge,
                             testing_support::filledImage({512, 341}, Qt::red)));
  EXPECT_EQ(std::distance(fs::directory_iterator(inside.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(FreedesktopThumbnailsTest, TheUsersCacheFollowsTheBaseDirectoryRules) {
  const char* savedCache = std::getenv("XDG_CACHE_HOME");
  const std::string restoreCache = savedCache ? savedCache : "";
  setenv("XDG_CACHE_HOME", "/var/cache-of-user", 1);
  EXPECT_EQ(FreedesktopThumbnails::forUser()->root(), "/var/cache-of-user/thumbnails");
  setenv("XDG_CACHE_HOME", "relative/cache", 1);  // invalid: the home's cache instead
  EXPECT_EQ(FreedesktopThumbnails::forUser()->root(), fs::path(std::getenv("HOME")) / ".cache" / "thumbnails");
  if (savedCache) {
    setenv("XDG_CACHE_HOME", restoreCache.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
}

// Runs as an unprivileged user (root ignores permissions): the test runs itself again
// (rerunTestUnprivileged), with PELAGO_UNWRITABLE_CACHE naming the folder to measure and a cache it
// may not write.
TEST_F(FreedesktopThumbnailsTest, ACacheThatCannotBeWrittenLeavesTheMeasurementWhole) {
  constexpr const char* subjectVariable = "PELAGO_UNWRITABLE_CACHE";
  if (const char* paths = std::getenv(subjectVariable)) {
    const std::string text = paths;
    const FreedesktopThumbnails locked{fs::path(text.substr(text.find(':') + 1))};
    pelago::MenuSnapshotOptions options;
    options.sharedThumbnails = &locked;
    const ScreenshotMenuSnapshot snapshot = pelago::screenshotMenuSnapshot(text.substr(0, text.find(':')), options);
    ASSERT_EQ(snapshot.folder.count, 2);
    ASSERT_TRUE(snapshot.preview.has_value());
    EXPECT_EQ(snapshot.preview->size(), QSize(640, 400));
    for (const auto& thumbnail : snapshot.recentThumbnails) {
      ASSERT_TRUE(thumbnail.has_value());
      EXPECT_EQ(thumbnail->size(), QSize(144, 90));
    }
    return;
  }

  addScreenshot("Screenshot 1.png", twoColours({1280, 800}, Qt::red, Qt::blue));
  addScreenshot("Screenshot 2.png", twoColours({1280, 800}, Qt::red, Qt::blue));
  fs::create_directories(root_);  // the subject may look but not write
  ASSERT_EQ(chmod(root_.c_str(), 0555), 0);
  ASSERT_EQ(chmod(root_.parent_path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(temp_.path().c_str(), 0755), 0);
  testing_support::rerunTestUnprivileged(temp_.path(), subjectVariable, folder_.string() + ":" + root_.string());
  EXPECT_TRUE(fs::is_empty(root_)) << "nothing was written";
}

}  // namespace
