// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 clipboard reader against other programs on a private Xvfb: xclip as the clipboard's owner,
// stopped when an owner that never answers is wanted.
#include "PelagoCore/Platform/Clipboard/X11ClipboardReader.h"

#include "TestPictures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using namespace testing_support;
using pelago::PasteboardPeek;
using pelago::readX11Clipboard;

const QString png = QStringLiteral("image/png");

class X11ClipboardReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_.available()) GTEST_SKIP() << "needs Xvfb";
    if (!programExists("xclip")) GTEST_SKIP() << "needs xclip";
  }

  // A foreign owner of `bytes` as a PNG.
  std::unique_ptr<ForeignClipboardOwner> own(const QByteArray& bytes) {
    const auto file = folder_ / ("content" + std::to_string(++files_) + ".png");
    writeFile(file, bytes.toStdString());
    auto owner = std::make_unique<ForeignClipboardOwner>(file, "image/png");
    EXPECT_TRUE(owner->ready());
    return owner;
  }

  std::optional<PasteboardPeek> read(const QString& type, qsizetype headBytes,
                                     std::chrono::milliseconds timeout = 5000ms, int wakeFd = -1) {
    return readX11Clipboard(QByteArray::fromStdString(xvfb_.display()), type, headBytes, timeout, wakeFd);
  }

 private:
  XvfbServer xvfb_;
  TempDir folder_;
  int files_ = 0;
};

TEST_F(X11ClipboardReaderTest, KeepsTheHeadAndCountsTheWholeData) {
  const QByteArray picture = pngOf({64, 48}, Qt::darkCyan);
  ASSERT_GT(picture.size(), 40);
  const auto owner = own(picture);

  const std::optional<PasteboardPeek> head = read(png, 33);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->head, picture.left(33));
  EXPECT_EQ(head->length, picture.size());

  const std::optional<PasteboardPeek> whole = read(png, 1 << 20);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->head, picture);
}

TEST_F(X11ClipboardReaderTest, NoOwnerOrATypeNotOfferedIsNone) {
  EXPECT_FALSE(read(png, 1024));
  const auto owner = own(pngOf({8, 8}, Qt::red));
  EXPECT_FALSE(read(QStringLiteral("image/tiff"), 1024));
  EXPECT_TRUE(read(png, 1024));
}

TEST_F(X11ClipboardReaderTest, ALargeImageComesInIncrementsAndOnlyItsHeadIsKept) {
  // xclip hands over anything this large incrementally (INCR).
  QByteArray picture = pngOf({3000, 2000}, Qt::gray);
  picture.resize(20'000'000, '\0');
  picture[19'999'999] = 'z';
  const auto owner = own(picture);

  const std::optional<PasteboardPeek> peek = read(png, 64 * 1024, 20000ms);
  ASSERT_TRUE(peek);
  EXPECT_EQ(peek->length, 20'000'000);
  EXPECT_EQ(peek->head, picture.left(64 * 1024));
}

TEST_F(X11ClipboardReaderTest, AStoppedOwnerGivesNoneAtTheDeadline) {
  const auto owner = own(pngOf({8, 8}, Qt::blue));
  owner->stop();
  EXPECT_FALSE(read(png, 1024, 300ms));
  // The next owner is read as usual.
  const QByteArray next = pngOf({9, 9}, Qt::blue);
  const auto nextOwner = own(next);
  const std::optional<PasteboardPeek> later = read(png, 1024);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->head, next);
}

// Woken while a stopped owner keeps it waiting, the read ends with none, even though the owner,
// continued afterwards, would deliver.
TEST_F(X11ClipboardReaderTest, AWakeUpEndsAWaitingRead) {
  const auto owner = own(pngOf({8, 8}, Qt::green));
  owner->stop();
  const int wake = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(wake, 0);
  std::optional<PasteboardPeek> result;
  std::atomic<bool> finished = false;
  std::thread reading([&] {
    result = read(png, 1024, 60000ms, wake);
    finished = true;
  });
  std::this_thread::sleep_for(100ms);
  const std::uint64_t one = 1;
  ASSERT_EQ(write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  waitUntil([&] { return finished.load(); }, 3000ms);
  owner->resume();
  reading.join();
  close(wake);
  EXPECT_FALSE(result);
}

}  // namespace
