// SPDX-License-Identifier: GPL-3.0-or-later
// copyToPasteboard on real files and a clipboard in memory.
#include "PelagoCore/ClipboardCopy.h"

#include "HeicTestFiles.h"
#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Images/Images.h"
#include "MemoryPasteboard.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <latch>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace testing_support;
using pelago::copyToPasteboard;
using pelago::Error;
using pelago::MemoryPasteboard;
using pelago::PasteboardRepresentation;
namespace PasteboardType = pelago::PasteboardType;

std::vector<QString> typesOf(const MemoryPasteboard::Item& item) {
  std::vector<QString> types;
  for (const PasteboardRepresentation& representation : item) types.push_back(representation.type);
  return types;
}

const std::vector<QString> threeTypes{PasteboardType::fileURL, PasteboardType::png, PasteboardType::tiff};

class ClipboardCopy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pelago::installImageLimits(); }

  std::filesystem::path fileWith(const std::string& name, const QByteArray& bytes) {
    const auto path = folder / name;
    writeFile(path, bytes.toStdString());
    return path;
  }

  // Something else on the clipboard before the copy, to see that a failure leaves it alone.
  void putSomethingElse() {
    pasteboard.clearContents();
    pasteboard.writeItem({{QStringLiteral("text/plain"), "before"}});
  }
  bool holdsSomethingElse() const {
    const auto items = pasteboard.items();
    return items.size() == 1 && items[0].size() == 1 && items[0][0].data == "before";
  }

  TempDir folder;
  MemoryPasteboard pasteboard;
};

// ---- Successful copies.

struct CopyCase {
  const char* fileName;
  const char* format;  // how the file is encoded
  bool pngIsTheFile;   // PNG files go on the clipboard as their own bytes
};

class SuccessfulCopy : public ClipboardCopy, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(SuccessfulCopy, putsOneItemOfURLPNGAndTIFFAndReturnsTheFileSize) {
  const QImage picture = quadrantPicture(64, 32);
  const QByteArray bytes = std::string(GetParam().format) == "heic" ? encodeHeic(picture)
                                                                    : encodedImage(picture, GetParam().format);
  ASSERT_FALSE(bytes.isEmpty());
  const auto file = fileWith(GetParam().fileName, bytes);
  putSomethingElse();

  EXPECT_EQ(copyToPasteboard(file, pasteboard), bytes.size());

  const auto items = pasteboard.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(typesOf(items[0]), threeTypes);
  EXPECT_EQ(items[0][0].data, pelago::fileURLString(file).toUtf8() + "\r\n");
  const QByteArray& png = items[0][1].data;
  EXPECT_EQ(png == bytes, GetParam().pngIsTheFile);
  EXPECT_TRUE(png.startsWith("\x89PNG"));
  // Both images are the file's picture, pixel for pixel (a JPEG's too, as it decodes).
  const QImage filePicture = pelago::decodeImage(bytes)->convertToFormat(QImage::Format_ARGB32);
  for (const QByteArray& encoded : {png, items[0][2].data}) {
    const std::optional<QImage> decoded = pelago::decodeImage(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->convertToFormat(QImage::Format_ARGB32), filePicture);
    EXPECT_EQ(quadrantColours(*decoded), "RGBW");
  }
  EXPECT_TRUE(items[0][2].data.startsWith("MM") || items[0][2].data.startsWith("II"));  // TIFF
}

INSTANTIATE_TEST_SUITE_P(, SuccessfulCopy,
                         ::testing::Values(CopyCase{"Shot.png", "png", true}, CopyCase{"Shot.PNG", "png", true},
                                           CopyCase{"Shot.jpg", "jpeg", false}, CopyCase{"Shot.heic", "heic", false}),
                         [](const auto& test) {
                           std::string name = test.param.fileName;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name + "_" + test.param.format;
                         });

// ---- Failures: the error, and the clipboard as it was (or empty, when it refused the write).

TEST_F(ClipboardCopy, failuresLeaveTheClipboardAloneAndReleaseTheLock) {
  const struct {
    const char* name;
    std::function<std::filesystem::path()> file;
    Error::Domain domain;
    int code;
  } cases[] = {
      {"text named .png", [&] { return fileWith("notes.png", "This is not a picture.\n"); }, Error::Domain::pelago, 1},
      {"empty file", [&] { return fileWith("empty.png", {}); }, Error::Domain::pelago, 1},
      {"missing file", [&] { return folder / "missing.png"; }, Error::Domain::file, Error::fileNoSuchFile},
      // What is no regular file, or is far larger than any screenshot, is no picture of ours; a plain
      // read would wait for ever for the pipe's writer and never reach the end of the device.
      {"folder",
       [&] {
         std::filesystem::create_directory(folder / "folder.png");
         return folder / "folder.png";
       },
       Error::Domain::pelago, 1},
      {"named pipe",
       [&] {
         EXPECT_EQ(mkfifo((folder / "pipe.png").c_str(), 0600), 0);
         return folder / "pipe.png";
       },
       Error::Domain::pelago, 1},
      {"device", [&] { return std::filesystem::path("/dev/zero"); }, Error::Domain::pelago, 1},
      {"2 GB sparse file with a picture's header",
       [&] {
         const auto file = fileWith("big.png", encodedImage(quadrantPicture(64, 48), "png"));
         std::filesystem::resize_file(file, std::uintmax_t{2} << 30);
         return file;
       },
       Error::Domain::pelago, 1},
      // The name is not followed: what it names may change between the test and the read.
      {"link to a picture",
       [&] {
         const auto target = fileWith("target.png", encodedImage(quadrantPicture(64, 48), "png"));
         std::filesystem::create_symlink(target, folder / "link.png");
         return folder / "link.png";
       },
       Error::Domain::file, Error::fileReadUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = c.file();
    putSomethingElse();
    try {
      copyToPasteboard(file, pasteboard);
      ADD_FAILURE() << "copied";
    } catch (const Error& error) {
      EXPECT_EQ(error.domain(), c.domain);
      EXPECT_EQ(error.code(), c.code);
      if (error.domain() == Error::Domain::pelago) {
        EXPECT_EQ(error.description(), "Cannot decode image");
      }
    }
    EXPECT_TRUE(holdsSomethingElse());
    ASSERT_TRUE(pelago::clipboardCopyLock().try_lock());
    pelago::clipboardCopyLock().unlock();
  }
}

TEST_F(ClipboardCopy, aFileRemovedAfterItWasReadIsNotCopied) {
  // Removed as soon as the copy has read it and closed it, while the picture is being decoded (far
  // longer than the removal takes).
  const auto file = fileWith("Vanishing.png", QByteArray::fromStdString(noisePNG(2000, 1500)));
  FileReads reads(folder.path());
  std::thread remover([&] {
    EXPECT_TRUE(reads.waitFor("Vanishing.png"));
    std::filesystem::remove(file);
  });
  putSomethingElse();
  try {
    copyToPasteboard(file, pasteboard);
    ADD_FAILURE() << "copied";
  } catch (const Error& error) {
    EXPECT_EQ(error.domain(), Error::Domain::file);
    EXPECT_EQ(error.code(), Error::fileNoSuchFile);
  }
  remover.join();
  EXPECT_TRUE(holdsSomethingElse());
}

TEST_F(ClipboardCopy, aRefusedWriteIsCannotWriteClipboardAndLeavesItEmpty) {
  const auto file = fileWith("Shot.png", encodedImage(quadrantPicture(64, 32), "png"));
  putSomethingElse();
  pasteboard.setRefusesWrites(true);
  try {
    copyToPasteboard(file, pasteboard);
    ADD_FAILURE() << "copied";
  } catch (const Error& error) {
    EXPECT_EQ(error.domain(), Error::Domain::pelago);
    EXPECT_EQ(error.code(), 4);
    EXPECT_EQ(error.description(), "Cannot write clipboard");
  }
  EXPECT_TRUE(pasteboard.items().empty());
}

// ---- Copies from two threads at once.

// Slow to clear, so that a second copy that did not wait would clear it too before either writes.
class SlowPasteboard : public MemoryPasteboard {
 public:
  void clearContents() override {
    MemoryPasteboard::clearContents();
    std::this_thread::sleep_for(50ms);
  }
};

TEST_F(ClipboardCopy, copiesFromTwoThreadsAtOnceDoNotInterleave) {
  SlowPasteboard slow;
  const std::filesystem::path files[] = {
      fileWith("First.png", encodedImage(quadrantPicture(64, 32), "png")),
      fileWith("Second.png", encodedImage(quadrantPicture(32, 64), "png")),
  };
  std::latch start(2);
  std::vector<std::thread> copies;
  for (const auto& file : files) {
    copies.emplace_back([&, file] {
      start.arrive_and_wait();
      copyToPasteboard(file, slow);
    });
  }
  for (auto& copy : copies) copy.join();

  const auto items = slow.items();
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(typesOf(items[0]), threeTypes);
  // All three representations are of the same file.
  const QByteArray url = items[0][0].data;
  const auto& copied = url == pelago::fileURLString(files[0]).toUtf8() + "\r\n" ? files[0] : files[1];
  EXPECT_EQ(url, pelago::fileURLString(copied).toUtf8() + "\r\n");
  EXPECT_EQ(items[0][1].data.toStdString(), readFile(copied));
  EXPECT_EQ(pelago::decodeImage(items[0][2].data)->size(), *pelago::imagePixelSize(copied));
}

}  // namespace
