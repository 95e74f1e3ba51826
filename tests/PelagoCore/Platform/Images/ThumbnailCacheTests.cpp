// SPDX-License-Identifier: GPL-3.0-or-later
// The thumbnail cache of the menu's measurement: a cached measurement shows exactly what an uncached
// one shows, reuses the images of unchanged files and decodes new or changed ones, and holds only the
// recent files.
#include "PelagoCore/FolderSnapshot.h"
#include "PelagoCore/Platform/Images/Images.h"

#include "TestPictures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelago::ScreenshotMenuSnapshot;
using pelago::ThumbnailCache;
using testing_support::TempDir;

// A picture that tells its colour apart at any size.
std::string picture(QColor color, const char* format = "PNG", int width = 96, int height = 60) {
  return testing_support::encodedImage(testing_support::filledImage({width, height}, color), format).toStdString();
}

// File times come from the kernel's coarse clock: after this, a new file has a later birth time, and a
// file decoded now changed before its decode began.
void nextClockTick() { std::this_thread::sleep_for(20ms); }

void addScreenshot(const fs::path& path, const std::string& bytes) {
  testing_support::writeScreenshot(path, bytes);
  nextClockTick();
}

// What the menu shows of a measurement, image for image.
void expectSameImages(const ScreenshotMenuSnapshot& cached, const ScreenshotMenuSnapshot& uncached) {
  ASSERT_EQ(cached.folder.recent.size(), uncached.folder.recent.size());
  for (std::size_t i = 0; i < cached.folder.recent.size(); ++i) {
    EXPECT_EQ(cached.folder.recent[i].fileURL, uncached.folder.recent[i].fileURL) << i;
  }
  ASSERT_EQ(cached.preview.has_value(), uncached.preview.has_value());
  if (cached.preview) {
    EXPECT_TRUE(*cached.preview == *uncached.preview) << "the preview differs";
  }
  ASSERT_EQ(cached.recentThumbnails.size(), uncached.recentThumbnails.size());
  for (std::size_t i = 0; i < cached.recentThumbnails.size(); ++i) {
    ASSERT_EQ(cached.recentThumbnails[i].has_value(), uncached.recentThumbnails[i].has_value()) << i;
    if (cached.recentThumbnails[i]) {
      EXPECT_TRUE(*cached.recentThumbnails[i] == *uncached.recentThumbnails[i]) << "thumbnail " << i << " differs";
    }
  }
}

QRgb centre(const QImage& image) { return image.pixel(image.width() / 2, image.height() / 2); }

class ThumbnailCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pelago::installImageLimits(); }

  // Measures with the cache and checks the result against an uncached measurement of the same folder.
  ScreenshotMenuSnapshot measure() {
    ScreenshotMenuSnapshot cached = pelago::screenshotMenuSnapshot(folder.path(), {.cache = &cache});
    expectSameImages(cached, pelago::screenshotMenuSnapshot(folder.path()));
    EXPECT_EQ(cache.size(), cached.folder.recent.size()) << "the cache holds the recent files, no others";
    return cached;
  }

  fs::path file(const std::string& name) const { return folder / name; }

  TempDir folder;
  ThumbnailCache cache;
};

TEST_F(ThumbnailCacheTest, FollowsArrivalsRewritesAndRemovalsLikeAnUncachedMeasurement) {
  for (int i = 0; i < 12; ++i) {
    addScreenshot(file("Shot " + std::to_string(i) + (i % 3 == 0 ? ".jpg" : ".png")),
                  picture(QColor::fromHsv(i * 30, 200, 200), i % 3 == 0 ? "JPEG" : "PNG"));
  }
  addScreenshot(file("Damaged.png"), "not a picture");
  ScreenshotMenuSnapshot snapshot = measure();
  EXPECT_EQ(cache.size(), 10u) << "twelve screenshots and a damaged one, the ten newest kept";
  EXPECT_FALSE(snapshot.recentThumbnails.front().has_value()) << "the damaged file is the newest";

  SCOPED_TRACE("a new screenshot arrives");
  // Red and blue of one length, so that the rewrite below keeps the size. Readers ignore the bytes
  // after a PNG's end chunk.
  std::string red = picture(Qt::red);
  std::string blue = picture(Qt::blue);
  red.resize(std::max(red.size(), blue.size()), '\0');
  blue.resize(red.size(), '\0');
  addScreenshot(file("Arrived.png"), red);
  snapshot = measure();
  ASSERT_EQ(snapshot.folder.recent.front().fileURL, file("Arrived.png"));
  EXPECT_EQ(centre(*snapshot.preview), QColor(Qt::red).rgb());

  SCOPED_TRACE("the newest file is rewritten in place, same size, its modification time put back");
  const struct stat before = [&] { struct stat values {}; stat(file("Arrived.png").c_str(), &values); return values; }();
  testing_support::writeFile(file("Arrived.png"), blue);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, file("Arrived.png").c_str(), times, 0), 0);
  nextClockTick();
  snapshot = measure();
  EXPECT_EQ(centre(*snapshot.preview), QColor(Qt::blue).rgb()) << "decoded again";
  EXPECT_EQ(centre(*snapshot.recentThumbnails.front()), QColor(Qt::blue).rgb());

  SCOPED_TRACE("the newest file goes: the next one needs its preview");
  fs::remove(file("Arrived.png"));
  fs::remove(file("Damaged.png"));
  snapshot = measure();
  ASSERT_EQ(snapshot.folder.recent.front().fileURL, file("Shot 11.png"));
  ASSERT_TRUE(snapshot.preview.has_value());

  SCOPED_TRACE("older files go: they leave the cache");
  for (int i = 0; i < 10; ++i) fs::remove(file("Shot " + std::to_string(i) + (i % 3 == 0 ? ".jpg" : ".png")));
  snapshot = measure();
  EXPECT_EQ(cache.size(), 2u);
}

TEST_F(ThumbnailCacheTest, DecodesOnlyWhatIsNewOrChanged) {
  for (const char* name : {"a.png", "b.png", "c.png"}) addScreenshot(file(name), picture(Qt::darkGreen));
  const ScreenshotMenuSnapshot first = measure();

  addScreenshot(file("d.png"), picture(Qt::yellow));
  testing_support::writeFile(file("a.png"), picture(Qt::magenta, "PNG", 90, 60));
  nextClockTick();
  const ScreenshotMenuSnapshot second = measure();

  // Images that are reused share their pixels with the earlier measurement's; decoded ones do not.
  ASSERT_EQ(second.folder.recent.size(), 4u);
  EXPECT_EQ(second.folder.recent[0].fileURL, file("d.png"));
  EXPECT_NE(second.preview->cacheKey(), first.preview->cacheKey());
  EXPECT_EQ(centre(*second.preview), QColor(Qt::yellow).rgb());
  for (std::size_t i = 1; i < 4; ++i) {
    const fs::path& url = second.folder.recent[i].fileURL;
    const std::size_t before = static_cast<std::size_t>(
        std::find_if(first.folder.recent.begin(), first.folder.recent.end(), [&](const auto& info) { return info.fileURL == url; }) -
        first.folder.recent.begin());
    ASSERT_LT(before, first.recentThumbnails.size());
    if (url == file("a.png")) {
      EXPECT_NE(second.recentThumbnails[i]->cacheKey(), first.recentThumbnails[before]->cacheKey()) << "a.png changed";
      EXPECT_EQ(centre(*second.recentThumbnails[i]), QColor(Qt::magenta).rgb());
    } else {
      EXPECT_EQ(second.recentThumbnails[i]->cacheKey(), first.recentThumbnails[before]->cacheKey()) << url;
    }
  }
}

TEST_F(ThumbnailCacheTest, NewestFileKeepsItsPreviewWhileUnchanged) {
  addScreenshot(file("a.png"), picture(Qt::darkGreen));
  addScreenshot(file("b.png"), picture(Qt::cyan));
  const ScreenshotMenuSnapshot first = measure();
  const ScreenshotMenuSnapshot second = measure();
  EXPECT_EQ(second.preview->cacheKey(), first.preview->cacheKey());
  EXPECT_EQ(second.recentThumbnails[0]->cacheKey(), first.recentThumbnails[0]->cacheKey());
}

}  // namespace
