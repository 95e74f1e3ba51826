// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile files through the real readers, each read within a bound of memory: the growth of this
// process's peak resident set while the one read runs. A file of a few hundred kilobytes that takes
// gigabytes is a fault like a crash, so these bounds are correctness bounds, far from what the
// reads need. The sanitizer builds check what each read gives, not its memory (their allocators
// hold on to what is freed).
//
// And the shared thumbnail cache, which is used only while its folders are the user's own.
#include "PelagoCore/ClipboardCopy.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Images/FreedesktopThumbnails.h"
#include "PelagoCore/Platform/Images/Images.h"

#include "HeicTestFiles.h"
#include "MemoryPasteboard.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using pelago::FreedesktopThumbnails;
using testing_support::TempDir;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool memoryIsMeasured = false;
#else
constexpr bool memoryIsMeasured = true;
#endif

long statusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

// How far the peak resident set rose above where it stood before `work`, in megabytes.
long peakGrowthMegabytes(const std::function<void()>& work) {
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const long before = statusKilobytes("VmRSS:");
  work();
  return (statusKilobytes("VmHWM:") - before) / 1024;
}

// Just under libpng's limit of 8 MB for one chunk's inflated text.
constexpr qsizetype inflatedPerChunk = 7'900'000;

// A 64 x 48 screenshot with `chunks` zTXt chunks before its pixels, each inflating to almost 8 MB
// (about 8 KB each in the file); `keys` (whole chunks) come first.
QByteArray textBombPNG(int chunks, const QByteArray& keys = {}) {
  static const QByteArray bomb = testing_support::inflatingTextChunk("Comment", inflatedPerChunk);
  QByteArray bombs = keys;
  for (int i = 0; i < chunks; ++i) bombs += bomb;
  return testing_support::withChunksAfterHeader(testing_support::pngOf({64, 48}, Qt::darkCyan), bombs);
}

QByteArray textChunk(const QString& key, const QString& value) {
  return testing_support::pngChunk("tEXt", key.toLatin1() + QByteArray(1, '\0') + value.toLatin1());
}

QString mtimeKey(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(stat(file.c_str(), &status), 0);
  return QString::number(static_cast<long long>(status.st_mtim.tv_sec));
}

// ---- Text chunks: every reader of a file we did not write bounds what it inflates.

enum class Reader { copy, header, thumbnail, cacheEntryWithKeysFirst, cacheEntryWithKeysLast };

struct TextBomb {
  const char* name;
  int chunks;
  Reader reader;
};

class TextChunkBombs : public ::testing::TestWithParam<TextBomb> {
 protected:
  static void SetUpTestSuite() {
    pelago::installImageLimits();
    // Qt's readers and the TIFF writer loaded, so that only the read itself is measured.
    ASSERT_TRUE(pelago::decodeImage(testing_support::pngOf({8, 8}, Qt::red)));
    ASSERT_FALSE(pelago::encodeTIFF(testing_support::filledImage({8, 8}, Qt::red)).isEmpty());
  }
  TempDir temp_;
};

TEST_P(TextChunkBombs, AreReadWithinBoundedMemory) {
  const TextBomb& bomb = GetParam();
  const fs::path shot = temp_ / "Shot.png";
  const bool isEntry = bomb.reader == Reader::cacheEntryWithKeysFirst || bomb.reader == Reader::cacheEntryWithKeysLast;
  const QByteArray plain = testing_support::pngOf({64, 48}, Qt::darkCyan);
  testing_support::writeScreenshot(shot, (isEntry ? plain : textBombPNG(bomb.chunks)).toStdString());
  long growth = 0;
  switch (bomb.reader) {
    case Reader::copy: {
      pelago::MemoryPasteboard pasteboard;
      growth = peakGrowthMegabytes([&] { pelago::copyToPasteboard(shot, pasteboard); });
      const std::optional<QByteArray> tiff = pasteboard.data(pelago::PasteboardType::tiff);
      ASSERT_TRUE(tiff);
      EXPECT_EQ(QImage::fromData(*tiff).size(), QSize(64, 48)) << "the screenshot itself is copied";
      break;
    }
    case Reader::header:
      growth = peakGrowthMegabytes([&] { EXPECT_EQ(pelago::imagePixelSize(shot), QSize(64, 48)); });
      break;
    case Reader::thumbnail:
      growth = peakGrowthMegabytes([&] {
        const std::optional<QImage> thumbnail = pelago::thumbnailImage(shot, 512);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->size(), QSize(64, 48));
      });
      break;
    case Reader::cacheEntryWithKeysFirst:
    case Reader::cacheEntryWithKeysLast: {
      // Another program's entry, valid by its keys; the bombs come after them or before them.
      const FreedesktopThumbnails cache(temp_ / "thumbnails");
      const QByteArray keys =
          textChunk("Thumb::URI", pelago::fileURLString(shot)) + textChunk("Thumb::MTime", mtimeKey(shot));
      const bool keysFirst = bomb.reader == Reader::cacheEntryWithKeysFirst;
      QByteArray entry = textBombPNG(bomb.chunks, keysFirst ? keys : QByteArray());
      if (!keysFirst) entry.insert(entry.indexOf("IDAT") - 4, keys);  // right before the pixels
      const fs::path entryPath = cache.entryPath(shot, FreedesktopThumbnails::Size::xLarge);
      fs::create_directories(entryPath.parent_path());
      testing_support::writeFile(entryPath, entry.toStdString());
      std::optional<QImage> read;
      growth = peakGrowthMegabytes(
          [&] { read = cache.read(shot, pelago::fileEntry(shot), FreedesktopThumbnails::Size::xLarge); });
      // Keys that come after more text than a decode is handed are not seen: the entry is not used.
      EXPECT_EQ(read.has_value(), keysFirst);
      break;
    }
  }
  if (memoryIsMeasured) {
    EXPECT_LT(growth, 64) << "megabytes taken at the peak";
  }
}

INSTANTIATE_TEST_SUITE_P(
    , TextChunkBombs,
    ::testing::Values(TextBomb{"TwentyOnTheCopyPath", 20, Reader::copy},
                      TextBomb{"HundredOnTheCopyPath", 100, Reader::copy},
                      TextBomb{"HundredInTheHeader", 100, Reader::header},
                      TextBomb{"HundredForAThumbnail", 100, Reader::thumbnail},
                      TextBomb{"HundredInACacheEntryAfterItsKeys", 100, Reader::cacheEntryWithKeysFirst},
                      TextBomb{"HundredInACacheEntryBeforeItsKeys", 100, Reader::cacheEntryWithKeysLast}),
    testing_support::CaseName());

// ---- Pictures of the pixel limit: a copy of one (the picture, its TIFF and its PNG) stays within
// a gigabyte above idle, whatever the format, and a thumbnail of one takes the decoded picture and
// little more (the menu makes one while the copy runs). Small files: one colour, dark cyan.

struct LargestPicture {
  const char* name;
  QByteArray (*file)(QSize);
  const char* extension;
};

// x265 takes seconds for a picture of this size: the file made once by encodeHeic(), of the
// picture the other formats encode here.
QImage oneColour(QSize size) { return testing_support::filledImage(size, Qt::darkCyan); }

QByteArray storedHeic(QSize) {
  return QByteArray::fromStdString(testing_support::readFile(
      fs::path(std::getenv("PELAGO_SOURCE_DIR")) / "tests/PelagoCore/Platform/Images/files/flat-9984x9984.heic"));
}

class LargestPictures : public ::testing::TestWithParam<LargestPicture> {
 protected:
  static void SetUpTestSuite() { pelago::installImageLimits(); }
  TempDir temp_;
};

TEST_P(LargestPictures, AreCopiedAndThumbnailedWithinBoundedMemory) {
  const LargestPicture& format = GetParam();
  // 9984 x 9984 is the largest square within the limit whose side is whole coding blocks.
  const QSize size(9984, 9984);
  ASSERT_LE(static_cast<std::int64_t>(size.width()) * size.height(), pelago::imagePixelLimit);
  const fs::path shot = temp_ / (std::string("Large.") + format.extension);
  {
    const QByteArray file = format.file(size);
    ASSERT_FALSE(file.isEmpty());
    testing_support::writeScreenshot(shot, file.toStdString());
  }
  pelago::MemoryPasteboard pasteboard;
  const long copy = peakGrowthMegabytes([&] { pelago::copyToPasteboard(shot, pasteboard); });
  ASSERT_TRUE(pasteboard.data(pelago::PasteboardType::tiff));
  pasteboard.clearContents();
  std::optional<QImage> thumbnail;
  const long preview = peakGrowthMegabytes([&] { thumbnail = pelago::thumbnailImage(shot, 1024); });
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->size(), QSize(1024, 1024));
  if (memoryIsMeasured) {
    EXPECT_LT(copy, 1024) << "megabytes taken at the peak of the copy";
    // The decoded picture takes 400 MB, a HEIC decoder's own pictures about 250 MB more.
    EXPECT_LT(preview, 768) << "megabytes taken at the peak of the thumbnail";
  }
}

INSTANTIATE_TEST_SUITE_P(
    , LargestPictures,
    ::testing::Values(
        LargestPicture{"PNG", [](QSize size) { return pelago::encodePNG(oneColour(size)); }, "png"},
        LargestPicture{"JPEG", [](QSize size) { return testing_support::encodedImage(oneColour(size), "JPG"); }, "jpg"},
        LargestPicture{"HEIC", storedHeic, "heic"}),
    testing_support::CaseName());

// ---- The shared thumbnail cache: used only while its folders are the user's own.

struct CacheLayout {
  const char* name;
  // Makes the cache's folders under `home` (.cache/thumbnails and its size folders).
  std::function<void(const fs::path& home)> make;
  bool trusted;
};

void makePrivate(const fs::path& folder) {
  fs::create_directories(folder);
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
}

// The cache as the standard lays it out: every folder 0700.
void makeStandardCache(const fs::path& home) {
  for (const char* folder : {".cache", ".cache/thumbnails", ".cache/thumbnails/x-large",
                             ".cache/thumbnails/xx-large"}) {
    makePrivate(home / folder);
  }
}

std::function<void(const fs::path&)> standardCacheWith(const char* folder, mode_t mode) {
  return [folder, mode](const fs::path& home) {
    makeStandardCache(home);
    ASSERT_EQ(chmod((home / folder).c_str(), mode), 0);
  };
}

class SharedCacheFolders : public ::testing::TestWithParam<CacheLayout> {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CACHE_HOME"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    }
    makePrivate(home_);
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
  }
  void TearDown() override {
    unsetenv("HOME");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  TempDir temp_;
  const fs::path home_ = temp_ / "home";
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_P(SharedCacheFolders, AreUsedOnlyWhileTheyAreTheUsersOwn) {
  const CacheLayout& layout = GetParam();
  layout.make(home_);
  if (HasFatalFailure() || IsSkipped()) return;
  const fs::path shot = temp_ / "Shot.png";
  testing_support::writeScreenshot(shot, testing_support::pngOf({64, 48}, Qt::darkCyan).toStdString());

  const std::optional<FreedesktopThumbnails> cache = FreedesktopThumbnails::forUser();
  ASSERT_EQ(cache.has_value(), layout.trusted);
  // Not used means not written either, also by a cache that was handed the folder directly.
  const FreedesktopThumbnails direct(home_ / ".cache" / "thumbnails");
  const bool wrote = direct.write(shot, pelago::fileEntry(shot), {64, 48}, FreedesktopThumbnails::Size::xLarge,
                                  testing_support::filledImage({64, 48}, Qt::darkCyan));
  EXPECT_EQ(wrote, layout.trusted);
  const fs::path entry = direct.entryPath(shot, FreedesktopThumbnails::Size::xLarge);
  EXPECT_EQ(fs::exists(fs::symlink_status(entry)), layout.trusted) << entry;
  if (layout.trusted) {
    EXPECT_TRUE(cache->read(shot, pelago::fileEntry(shot), FreedesktopThumbnails::Size::xLarge));
  }
}

INSTANTIATE_TEST_SUITE_P(
    , SharedCacheFolders,
    ::testing::Values(
        CacheLayout{"StandardFolders", makeStandardCache, true},
        CacheLayout{"MissingFoldersAreMadePrivate", [](const fs::path& home) { makePrivate(home / ".cache"); }, true},
        CacheLayout{"ACacheOthersMayRead", standardCacheWith(".cache/thumbnails", 0755), true},
        CacheLayout{"ACacheAnyoneMayWrite", standardCacheWith(".cache/thumbnails", 0777), false},
        CacheLayout{"ASizeFolderAnyoneMayWrite", standardCacheWith(".cache/thumbnails/x-large", 0777), false},
        CacheLayout{"ACacheItsGroupMayWrite", standardCacheWith(".cache/thumbnails", 0770), false},
        CacheLayout{"ACacheHomeAnyoneMayWrite", standardCacheWith(".cache", 0777), false},
        CacheLayout{"ACacheOfAnotherUser",
                    [](const fs::path& home) {
                      if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folders away";
                      makeStandardCache(home);
                      const fs::path cache = home / ".cache" / "thumbnails";
                      for (const fs::path& folder : {cache, cache / "x-large", cache / "xx-large"}) {
                        constexpr uid_t other = testing_support::unprivilegedUser;
                        ASSERT_EQ(chown(folder.c_str(), other, other), 0);
                      }
                    },
                    false},
        CacheLayout{"ALinkedCacheFolder",
                    [](const fs::path& home) {
                      makePrivate(home / ".cache");
                      makePrivate(home / "elsewhere" / "x-large");
                      fs::create_directory_symlink(home / "elsewhere", home / ".cache" / "thumbnails");
                    },
                    false},
        CacheLayout{"ALinkedSizeFolder",
                    [](const fs::path& home) {
                      makeStandardCache(home);
                      makePrivate(home / "elsewhere");
                      fs::remove(home / ".cache/thumbnails/x-large");
                      fs::create_directory_symlink(home / "elsewhere", home / ".cache/thumbnails/x-large");
                    },
                    false}),
    testing_support::CaseName());

}  // namespace
