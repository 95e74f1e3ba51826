// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/FolderSnapshot.h"

#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Images/Images.h"

#include "TestPictures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <utility>

#include <QImage>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelago::ScreenshotFolderSnapshot;
using testing_support::TempDir;
using testing_support::writeScreenshot;

// A picture of one colour, encoded as `format` (nothing for a format Qt does not write).
std::string picture(int width, int height, const char* format = "PNG") {
  const QImage image = testing_support::filledImage({width, height}, Qt::darkCyan);
  return testing_support::encodedImage(image, format).toStdString();
}

// The small default size serves tests where only the file's existence, mark or name counts; tests
// that check picture or thumbnail sizes pass their own.
void writePNGScreenshot(const fs::path& path, int width = 64, int height = 40) {
  writeScreenshot(path, picture(width, height));
}

// The kernel stamps birth times from its coarse clock, so two files created a few milliseconds apart
// are told apart by their creation time alone.
void waitForNextClockTick() { std::this_thread::sleep_for(20ms); }

// Sets access and modification time alike, in whole seconds with no nanoseconds, so two files
// given the same number tie exactly. The birth time is out of reach of utimensat, which lets a
// test set creation and modification order against each other. A failed assertion returns from
// this helper alone; the calling test goes on.
void setModificationTime(const fs::path& path, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Creates the files within one tick of the kernel's coarse clock, so that they share a birth time;
// tries again while a tick boundary falls between them.
void createWithOneBirthTime(const std::vector<fs::path>& paths) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The files are created empty, as encoding and writing pictures in between would spread the
    // births over several ticks. Callers fill them afterwards.
    for (const fs::path& path : paths) close(open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644));
    std::set<std::optional<pelago::Timestamp>> births;
    for (const fs::path& path : paths) births.insert(pelago::fileEntry(path).creationDate);
    // The set drops equal values, so one element left means that every file has the same birth
    // time.
    if (births.size() == 1) return;
    // Opening an existing file with O_TRUNC keeps its birth time, so without this removal each
    // further attempt would find the same mismatch again.
    for (const fs::path& path : paths) fs::remove(path);
  }
  FAIL() << "could not create the files within one clock tick";
}

// Keeps the snapshot's own order, newest first, so comparing the result with a list checks the
// ranking as well as the selection.
std::vector<std::string> recentNames(const ScreenshotFolderSnapshot& snapshot) {
  std::vector<std::string> names;
  for (const auto& file : snapshot.recent) names.push_back(file.fileURL.filename().string());
  return names;
}

// GoogleTest builds a new fixture object for each test, so every test begins with its own
// temporary folder, while the suite's set-up runs once before the first of them.
class FolderSnapshotTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pelago::installImageLimits(); }
  TempDir folder;
};

TEST_F(FolderSnapshotTest, EmptyFolderAndFolderWithoutScreenshotsMeasureZero) {
  const auto expectEmpty = [&](const char* situation) {
    SCOPED_TRACE(situation);
    const pelago::ScreenshotMenuSnapshot snapshot = pelago::screenshotMenuSnapshot(folder.path());
    EXPECT_EQ(snapshot.folder.count, 0);
    EXPECT_EQ(snapshot.folder.totalBytes, 0);
    EXPECT_TRUE(snapshot.folder.recent.empty());
    EXPECT_FALSE(snapshot.preview.has_value());
    EXPECT_TRUE(snapshot.recentThumbnails.empty());
  };
  expectEmpty("empty folder");
  // The folder is the one just measured as empty, so this file is the sole difference: an image
  // name and valid image bytes do not count without the mark.
  testing_support::writeFile(folder / "unmarked.png", picture(8, 8));
  expectEmpty("only an unmarked image");
}

TEST_F(FolderSnapshotTest, FolderThatCannotBeListedThrowsTheListingError) {
  testing_support::writeFile(folder / "file", "x");
  // A missing folder is the file layer's missing file; a regular file in its place is not (its
  // description says "Not a directory" rather than that nothing exists there).
  const std::pair<fs::path, int> cases[] = {{folder / "missing", pelago::Error::fileNoSuchFile},
                                            {folder / "file", pelago::Error::fileReadUnknown}};
  for (const auto& [path, code] : cases) {
    SCOPED_TRACE(path.string());
    // The unary plus turns each captureless lambda into a plain function pointer. Two lambdas have
    // two distinct types and could not share one braced list otherwise. Both entry points must
    // report the same error for the same path.
    for (const auto& measure : {+[](const fs::path& p) { pelago::screenshotFolderSnapshot(p); },
                                +[](const fs::path& p) { pelago::screenshotMenuSnapshot(p); }}) {
      // Caught by hand because the domain and code are checked too. ADD_FAILURE records the
      // missing error without throwing, so the remaining cases still run.
      try {
        measure(path);
        ADD_FAILURE() << "no error thrown";
      } catch (const pelago::Error& error) {
        EXPECT_EQ(error.domain(), pelago::Error::Domain::file);
        EXPECT_EQ(error.code(), code);
      }
    }
  }
}

TEST_F(FolderSnapshotTest, CountsOnlyMarkedRegularImageFilesOfTheFolderItself) {
  // The extension counts in either case, and the contents are not consulted: plain text named
  // .heic and a file of zero bytes are both in the list.
  const std::vector<std::string> counted = {"Shot.PNG", "photo.jpg", "photo2.JPEG", "phone.heic", "empty.png"};
  writePNGScreenshot(folder / "Shot.PNG");
  writeScreenshot(folder / "photo.jpg", picture(30, 20, "JPG"));
  writeScreenshot(folder / "photo2.JPEG", picture(30, 20, "JPG"));
  writeScreenshot(folder / "phone.heic", "not really heic");
  writeScreenshot(folder / "empty.png", "");

  // From here on, each entry fails one condition: a foreign extension, no extension at all (a file
  // just called "png"), no mark, a hidden name, a place in a subfolder, being a directory, being a
  // symbolic link.
  writeScreenshot(folder / "shot.gif", picture(8, 8, "GIF"));
  writeScreenshot(folder / "shot.tiff", picture(8, 8, "TIFF"));
  writeScreenshot(folder / "png", picture(8, 8));
  testing_support::writeFile(folder / "unmarked.png", picture(8, 8));
  writePNGScreenshot(folder / ".hidden.png");
  fs::create_directory(folder / "sub");
  writePNGScreenshot(folder / "sub" / "inner.png");
  fs::create_directory(folder / "x.png");
  // Marked as well, so that being a directory is the one thing that keeps it out.
  testing_support::markScreenshot(folder / "x.png");
  // The target is itself counted; following the link would give six files instead of five and add
  // the bytes of Shot.PNG twice.
  fs::create_symlink(folder / "Shot.PNG", folder / "link.png");

  const ScreenshotFolderSnapshot snapshot = pelago::screenshotFolderSnapshot(folder.path());
  std::int64_t expectedBytes = 0;
  for (const auto& name : counted) expectedBytes += static_cast<std::int64_t>(fs::file_size(folder / name));
  EXPECT_EQ(snapshot.count, static_cast<int>(counted.size()));
  EXPECT_EQ(snapshot.totalBytes, expectedBytes);
  std::vector<std::string> names = recentNames(snapshot);
  // These files are written without waiting between them, so their births may tie and their order
  // is not fixed. Both lists are sorted to compare membership alone; five names fit within the ten
  // that the snapshot lists.
  std::sort(names.begin(), names.end());
  std::vector<std::string> expectedNames = counted;
  std::sort(expectedNames.begin(), expectedNames.end());
  EXPECT_EQ(names, expectedNames);
}

TEST_F(FolderSnapshotTest, TwelveScreenshotsGiveTheTenNewestWithPreviewAndThumbnails) {
  std::int64_t totalBytes = 0;
  for (int index = 1; index <= 12; ++index) {
    const fs::path path = folder / ("Screenshot " + std::to_string(index) + ".png");
    // Older files get later modification times, so only the creation time can put them in order.
    writePNGScreenshot(path, 1280, 800);
    // File 1 gets 1999999999 and file 12 gets 1999999988, so ranking by modification time would
    // give exactly the reverse order. Must follow the write, which sets the modification time
    // itself.
    setModificationTime(path, 2000000000 - index);
    totalBytes += static_cast<std::int64_t>(fs::file_size(path));
    waitForNextClockTick();
  }

  const pelago::ScreenshotMenuSnapshot snapshot = pelago::screenshotMenuSnapshot(folder.path());
  EXPECT_EQ(snapshot.folder.count, 12);
  EXPECT_EQ(snapshot.folder.totalBytes, totalBytes);
  std::vector<std::string> expected;
  // Runs from 12 down to 3: files 1 and 2 drop out of the recent list but remain in the count and
  // the byte total.
  for (int index = 12; index >= 3; --index) expected.push_back("Screenshot " + std::to_string(index) + ".png");
  EXPECT_EQ(recentNames(snapshot.folder), expected);

  for (const pelago::ScreenshotFileInfo& file : snapshot.folder.recent) {
    SCOPED_TRACE(file.fileURL.string());
    EXPECT_EQ(file.fileURL.parent_path(), folder.path());
    EXPECT_EQ(file.byteCount, static_cast<std::int64_t>(fs::file_size(file.fileURL)));
    EXPECT_EQ(file.createdAt, pelago::fileEntry(file.fileURL).creationDate);
    EXPECT_EQ(file.pixelWidth, 1280);
    EXPECT_EQ(file.pixelHeight, 800);
  }
  ASSERT_TRUE(snapshot.preview.has_value());
  // The longer side is brought to 640 for the preview and to 144 for a thumbnail, keeping the
  // proportions: 1280x800 is halved to 640x400, and 800 * 144 / 1280 gives 90.
  EXPECT_EQ(snapshot.preview->size(), QSize(640, 400));
  ASSERT_EQ(snapshot.recentThumbnails.size(), 10u);
  for (const auto& thumbnail : snapshot.recentThumbnails) {
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_EQ(thumbnail->size(), QSize(144, 90));
  }
}

TEST_F(FolderSnapshotTest, OrdersByCreationThenModificationThenNormalisedName) {
  // Created first, so last in spite of the latest modification and the greatest name.
  const fs::path older = folder / "z.png";
  writePNGScreenshot(older);
  setModificationTime(older, 2000000300);
  waitForNextClockTick();

  // "é" spelt with a combining accent: composed it is U+00E9 and ranks above "f"; its bytes ("e"
  // followed by the accent) would rank below.
  const std::vector<std::string> tied = {"Screenshot 1.png", "Screenshot 2.png", "a.png", "e\xCC\x81.png", "f.png"};
  std::vector<fs::path> tiedPaths;
  for (const auto& name : tied) tiedPaths.push_back(folder / name);
  // The shared birth time has to exist before the contents do: the loop below writes to these same
  // paths, then sets the modification time, which writing would otherwise have moved.
  createWithOneBirthTime(tiedPaths);
  for (const fs::path& path : tiedPaths) {
    writePNGScreenshot(path);
    setModificationTime(path, 2000000100);
  }
  // Now 100 seconds later than the other four, so a.png leads the tied group although its name
  // ranks below "f.png".
  setModificationTime(folder / "a.png", 2000000200);

  const ScreenshotFolderSnapshot snapshot = pelago::screenshotFolderSnapshot(folder.path());
  // Creation puts z.png last and modification puts a.png first. The other four tie on both and go
  // by name in descending order: U+00E9, then "f", then "S", with "2" before "1". Capital "S"
  // ranks below "f", so letter case is not folded.
  const std::vector<std::string> expected = {"a.png", "e\xCC\x81.png", "f.png", "Screenshot 2.png",
                                             "Screenshot 1.png", "z.png"};
  EXPECT_EQ(recentNames(snapshot), expected);
}

TEST_F(FolderSnapshotTest, DamagedScreenshotCountsWithoutDimensionsOrThumbnails) {
  writePNGScreenshot(folder / "good.png", 200, 100);
  waitForNextClockTick();
  // The PNG signature, then no valid chunk.
  const std::string damaged = picture(200, 100).substr(0, 8) + std::string(200, '\x7f');
  // Written a tick after good.png, so the damaged file is the newest and takes index 0 in both
  // lists.
  writeScreenshot(folder / "damaged.png", damaged);

  const pelago::ScreenshotMenuSnapshot snapshot = pelago::screenshotMenuSnapshot(folder.path());
  EXPECT_EQ(snapshot.folder.count, 2);
  ASSERT_EQ(recentNames(snapshot.folder), (std::vector<std::string>{"damaged.png", "good.png"}));
  const pelago::ScreenshotFileInfo& broken = snapshot.folder.recent[0];
  EXPECT_EQ(broken.byteCount, static_cast<std::int64_t>(damaged.size()));
  EXPECT_EQ(snapshot.folder.recent[1].pixelWidth, 200);
  // The preview belongs to the newest file. When that one cannot be decoded there is none, even
  // though good.png behind it could supply one.
  EXPECT_FALSE(snapshot.preview.has_value());
  // Thumbnails run parallel to the recent files: a picture that fails leaves an empty slot, so
  // later indices still match their files.
  ASSERT_EQ(snapshot.recentThumbnails.size(), 2u);
  EXPECT_FALSE(snapshot.recentThumbnails[0].has_value());
  ASSERT_TRUE(snapshot.recentThumbnails[1].has_value());
  EXPECT_EQ(snapshot.recentThumbnails[1]->size(), QSize(144, 72));
  EXPECT_FALSE(broken.pixelWidth.has_value());
  EXPECT_FALSE(broken.pixelHeight.has_value());
}

TEST_F(FolderSnapshotTest, RotatedJPEGHasAnUprightThumbnailAndItsStoredDimensions) {
  QImage stored = testing_support::filledImage({400, 200}, Qt::red);
  // Columns 200 to 399 become blue and the left half stays red, so the direction of the turn can
  // be read from the colours.
  for (int y = 0; y < 200; ++y) {
    for (int x = 200; x < 400; ++x) stored.setPixelColor(x, y, Qt::blue);
  }
  writeScreenshot(folder / "turned.jpg", testing_support::jpegTurnedClockwise(stored));

  const pelago::ScreenshotMenuSnapshot snapshot = pelago::screenshotMenuSnapshot(folder.path());
  ASSERT_EQ(snapshot.folder.recent.size(), 1u);
  // The reported dimensions are those of the stored pixels, before the turn, whereas the thumbnail
  // and preview below have width and height swapped.
  EXPECT_EQ(snapshot.folder.recent[0].pixelWidth, 400);
  EXPECT_EQ(snapshot.folder.recent[0].pixelHeight, 200);
  ASSERT_TRUE(snapshot.recentThumbnails[0].has_value());
  const QImage& thumbnail = *snapshot.recentThumbnails[0];
  ASSERT_EQ(thumbnail.size(), QSize(72, 144));
  // Turned clockwise, the stored left half (red) is on top.
  const QColor top = thumbnail.pixelColor(36, 20);
  // Rows 20 and 124 lie far from the colour boundary at row 72, and the loose thresholds below
  // allow for what JPEG compression and scaling do to pure red and blue.
  const QColor bottom = thumbnail.pixelColor(36, 124);
  EXPECT_GT(top.red(), 200);
  EXPECT_LT(top.blue(), 60);
  EXPECT_GT(bottom.blue(), 200);
  EXPECT_LT(bottom.red(), 60);
  ASSERT_TRUE(snapshot.preview.has_value());
  EXPECT_EQ(snapshot.preview->size(), QSize(200, 400));  // never enlarged
}

}  // namespace

namespace {

// The count and size come before any picture; then one more file's pictures at each step; the last
// step is the result.
TEST_F(FolderSnapshotTest, ProgressShowsTheListedFolderFirstThenEachPicture) {
  for (int index = 1; index <= 10; ++index) {
    writePNGScreenshot(folder / ("Screenshot " + std::to_string(index) + ".png"), 640, 400);
    waitForNextClockTick();
  }
  std::vector<pelago::ScreenshotMenuSnapshot> steps;
  pelago::MenuSnapshotOptions options;
  // Each step is copied, so the vector keeps the state as it was at that call whatever happens to
  // the snapshot later.
  options.progress = [&](const pelago::ScreenshotMenuSnapshot& step) { steps.push_back(step); };
  const pelago::ScreenshotMenuSnapshot result = pelago::screenshotMenuSnapshot(folder.path(), options);

  // One step for the listing plus one for each of the ten pictures.
  ASSERT_EQ(steps.size(), 11u);
  EXPECT_EQ(steps.front().folder.count, 10);
  EXPECT_EQ(steps.front().folder.totalBytes, result.folder.totalBytes);
  EXPECT_EQ(steps.front().folder.recent.size(), 10u);
  EXPECT_FALSE(steps.front().preview.has_value());
  // The slots exist from the first step, all empty, so a reader can pair them with the recent
  // files before any picture is ready.
  ASSERT_EQ(steps.front().recentThumbnails.size(), 10u);
  for (const auto& thumbnail : steps.front().recentThumbnails) EXPECT_FALSE(thumbnail.has_value());
  // Starts at 1 because step 0 has no pictures; step 3, for example, must hold exactly three
  // thumbnails. The count says nothing about which slots are filled.
  for (std::size_t i = 1; i < steps.size(); ++i) {
    const auto& thumbnails = steps[i].recentThumbnails;
    EXPECT_EQ(std::count_if(thumbnails.begin(), thumbnails.end(), [](const auto& t) { return t.has_value(); }),
              static_cast<std::ptrdiff_t>(i))
        << "step " << i;
  }
  ASSERT_TRUE(steps.back().preview.has_value());
  // QImage's == compares contents, so the last step must equal the returned snapshot pixel for
  // pixel.
  EXPECT_TRUE(*steps.back().preview == *result.preview);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(*steps.back().recentThumbnails[i] == *result.recentThumbnails[i]);
}

// A very wide or tall screenshot: its shorter side covers the view's square at the screen's
// density, where the longer-side limits alone would leave it a sliver; ordinary ones keep those
// limits.
TEST_F(FolderSnapshotTest, ThumbnailsOfVeryWidePicturesCoverTheirSquares) {
  struct Case {
    QSize picture;
    double density;
    QSize preview, thumbnail;
  };
  // The shorter side must reach 152 (preview) or 46 (thumbnail) times the density. At density 1,
  // 3000x400 limited to 144 would be only 19 high, so it becomes 345x46. At 1.5 the thumbnail
  // needs 69, and 3000 * 69 / 400 = 517.5 rounds to 518. At density 2, 1280x800 falls just short
  // with 90 against 92, hence 147x92, while its preview height of 400 already exceeds 304.
  const std::vector<Case> cases = {
      {{3000, 400}, 1, {1140, 152}, {345, 46}},
      {{3000, 400}, 2, {2280, 304}, {690, 92}},
      {{400, 3000}, 1.5, {228, 1710}, {69, 518}},
      {{1280, 800}, 1, {640, 400}, {144, 90}},
      {{1280, 800}, 2, {640, 400}, {147, 92}},
      {{300, 100}, 2, {300, 100}, {276, 92}},  // never enlarged
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.picture.width()) + "x" + std::to_string(test.picture.height()) + " at " +
                 std::to_string(test.density));
    // Each case reuses one name, so the folder holds a single screenshot and index 0 is the
    // picture under test. For the first case there is nothing to remove, which remove_all accepts
    // without an error.
    fs::remove_all(folder / "shot.png");
    writePNGScreenshot(folder / "shot.png", test.picture.width(), test.picture.height());
    pelago::MenuSnapshotOptions options;
    options.pixelDensity = test.density;
    const pelago::ScreenshotMenuSnapshot snapshot = pelago::screenshotMenuSnapshot(folder.path(), options);
    ASSERT_TRUE(snapshot.preview.has_value());
    EXPECT_EQ(snapshot.preview->size(), test.preview);
    ASSERT_TRUE(snapshot.recentThumbnails[0].has_value());
    EXPECT_EQ(snapshot.recentThumbnails[0]->size(), test.thumbnail);
  }
}

}  // namespace
