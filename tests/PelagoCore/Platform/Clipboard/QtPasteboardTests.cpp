// SPDX-License-Identifier: GPL-3.0-or-later
// QtPasteboard on a real clipboard: a private Xvfb with Qt's xcb platform when Xvfb is there (then
// xclip reads it from another process and owns it as another program), else Qt's offscreen
// clipboard. A write that waits when shutdown begins is tested in QtPasteboardShutdownTests.cpp.
#include "PelagoCore/Platform/Clipboard/QtPasteboard.h"

#include "Dispatch/MainQueue.h"
#include "PelagoCore/ClipboardCopy.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Images/Images.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <limits>
#include <string_view>
#include <thread>

namespace {

using namespace testing_support;
using pelago::PasteboardRepresentation;
using pelago::QtPasteboard;
namespace PasteboardType = pelago::PasteboardType;

// The application of this suite, on a private X server where there is one.
class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    xvfb_ = std::make_unique<XvfbServer>();
    if (xvfb_->available()) qputenv("QT_QPA_PLATFORM", "xcb");
    // Qt's own event dispatcher rather than GLib's, whose threads the thread sanitizer cannot follow.
    qputenv("QT_NO_GLIB", "1");
    application_ = std::make_unique<QGuiApplication>(argc_, argv_);
    pelago::installImageLimits();
    // No wake-up: the tests drain the main queue themselves while they wait (processEventsUntil).
    Dispatch::MainQueue::bindToCurrentThread();
  }
  void TearDown() override {
    application_.reset();
    xvfb_.reset();
  }
  static bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

 private:
  int argc_ = 1;
  char name_[16] = "QtPasteboard";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<XvfbServer> xvfb_;
  std::unique_ptr<QGuiApplication> application_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

const std::vector<PasteboardRepresentation> threeRepresentations{
    {PasteboardType::fileURL, "file:///tmp/Shot.png\r\n"},
    {PasteboardType::png, pngOf({4, 3}, Qt::darkMagenta)},
    {PasteboardType::tiff, "II*\0tiff"},
};

// Serves the GUI thread (its event loop and the main queue) until `done` holds or 10 s have passed.
bool processEventsUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 10000) {
    QCoreApplication::processEvents();
    Dispatch::MainQueue::drain();
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

// Work on a thread of its own; the destructor waits for it.
class BackgroundWork {
 public:
  explicit BackgroundWork(std::function<void()> work)
      : thread_([this, work = std::move(work)] {
          work();
          finished_ = true;
        }) {}
  ~BackgroundWork() { thread_.join(); }
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;
  bool finished() const { return finished_.load(); }

 private:
  std::atomic<bool> finished_ = false;
  std::thread thread_;
};

// Runs `work` on a thread of its own while the GUI thread serves.
void onBackgroundThread(std::function<void()> work) {
  const BackgroundWork background(std::move(work));
  EXPECT_TRUE(processEventsUntil([&] { return background.finished(); }));
}

// The whole data of `type` as peek() reports it, asked on another thread while the GUI thread serves.
std::optional<QByteArray> peekedData(QtPasteboard& pasteboard, const QString& type) {
  std::optional<pelago::PasteboardPeek> peeked;
  onBackgroundThread([&] { peeked = pasteboard.peek(type, std::numeric_limits<qsizetype>::max(), 2s); });
  if (!peeked) return std::nullopt;
  EXPECT_EQ(peeked->length, peeked->head.size());
  return peeked->head;
}

TEST(QtPasteboard, writesOneItemWithTheTypesInOrderOnTheGuiThread) {
  QtPasteboard pasteboard;
  pasteboard.clearContents();
  ASSERT_TRUE(pasteboard.writeItem(threeRepresentations));

  const QMimeData* content = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->formats(), QStringList({PasteboardType::fileURL, PasteboardType::png, PasteboardType::tiff}));
  for (const PasteboardRepresentation& representation : threeRepresentations) {
    EXPECT_EQ(peekedData(pasteboard, representation.type), representation.data) << representation.type.toStdString();
  }
  EXPECT_FALSE(peekedData(pasteboard, QStringLiteral("text/plain")));
}

TEST(QtPasteboard, callsFromAnotherThreadAreDoneOnTheGuiThread) {
  QtPasteboard pasteboard;
  bool written = false;
  std::optional<QByteArray> png;
  onBackgroundThread([&] {
    pasteboard.clearContents();
    written = pasteboard.writeItem(threeRepresentations);
    if (const auto peeked = pasteboard.peek(PasteboardType::png, 1 << 20, 2s)) png = peeked->head;
  });
  EXPECT_TRUE(written);
  EXPECT_EQ(png, threeRepresentations[1].data);
  ASSERT_NE(QGuiApplication::clipboard()->mimeData(), nullptr);
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(PasteboardType::png), threeRepresentations[1].data);
}

TEST(QtPasteboard, whatItReadsAndTellsFollowsEveryChangeOfTheClipboard) {
  QtPasteboard pasteboard;
  int changes = 0;
  pasteboard.setOnContentChanged([&changes] { ++changes; });
  ASSERT_TRUE(pasteboard.writeItem(threeRepresentations));
  EXPECT_TRUE(processEventsUntil([&] { return changes == 1; }));
  ASSERT_TRUE(peekedData(pasteboard, PasteboardType::png));

  // Another writer in this process: read through the X server, which asks this process's GUI
  // thread; not at all on other platforms.
  QGuiApplication::clipboard()->setText(QStringLiteral("plain words"));
  EXPECT_TRUE(processEventsUntil([&] { return changes == 2; }));
  EXPECT_FALSE(peekedData(pasteboard, PasteboardType::png));
  EXPECT_EQ(peekedData(pasteboard, QStringLiteral("text/plain")),
            GuiEnvironment::onX11() ? std::optional<QByteArray>("plain words") : std::nullopt);

  if (!GuiEnvironment::onX11() || !programExists("xclip")) return;
  // Another program.
  TempDir folder;
  const QByteArray otherPng = pngOf({7, 5}, Qt::darkMagenta);
  writeFile(folder / "other.png", otherPng.toStdString());
  const ForeignClipboardOwner other(folder / "other.png", "image/png");
  // Served meanwhile: until the new owner has taken the clipboard, the readiness check reads from this
  // process, the owner before, and would wait out its read's timeout.
  bool ready = false;
  onBackgroundThread([&] { ready = other.ready(); });
  ASSERT_TRUE(ready);
  EXPECT_TRUE(processEventsUntil([&] { return changes == 3; }));
  EXPECT_EQ(peekedData(pasteboard, PasteboardType::png), otherPng);
  EXPECT_FALSE(peekedData(pasteboard, PasteboardType::tiff));
}

// Woken by beginShutdown() while a stopped owner keeps it waiting, a read ends with none, even though
// the owner, continued afterwards, would deliver.
TEST(QtPasteboard, beginShutdownEndsAReadOfAStoppedOwner) {
  if (!GuiEnvironment::onX11()) GTEST_SKIP() << "needs Xvfb";
  if (!programExists("xclip")) GTEST_SKIP() << "needs xclip";
  TempDir folder;
  writeFile(folder / "other.png", pngOf({7, 5}, Qt::darkBlue).toStdString());
  ForeignClipboardOwner other(folder / "other.png", "image/png");
  ASSERT_TRUE(other.ready());
  other.stop();

  QtPasteboard pasteboard;
  std::optional<pelago::PasteboardPeek> peeked;
  const BackgroundWork reading([&] { peeked = pasteboard.peek(PasteboardType::png, 1024, 60s); });
  std::this_thread::sleep_for(100ms);  // most likely waiting by now; if not, it fails at once
  pasteboard.beginShutdown();
  EXPECT_TRUE(processEventsUntil([&] { return reading.finished(); }));
  other.resume();
  processEventsUntil([&] { return reading.finished(); });
  EXPECT_FALSE(peeked);
}

// ---- Another program reads what copyToPasteboard put on the real clipboard.

// xclip's output for `arguments` on the clipboard, the GUI thread serving meanwhile.
QByteArray xclipOutput(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"xclip", "-selection", "clipboard"});
  std::string output;
  int status = -1;
  onBackgroundThread([&] { output = runProgram(arguments, &status); });
  EXPECT_EQ(status, 0);
  return QByteArray::fromStdString(output);
}

// The file URL spelled out by hand: every byte but letters, digits, "-._~" and "/" percent-escaped.
QByteArray percentEscapedFileURL(const std::string& path) {
  QByteArray url = "file://";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      url += c;
    } else if (std::string_view("-._~/").find(c) != std::string_view::npos) {
      url += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      url += escaped;
    }
  }
  return url;
}

TEST(QtPasteboard, anotherProgramReadsURLAndPNGAndTIFFFromTheClipboard) {
  if (!GuiEnvironment::onX11()) GTEST_SKIP() << "needs Xvfb";
  if (!programExists("xclip")) GTEST_SKIP() << "needs xclip";
  TempDir folder;
  const auto file = folder / "Bildschirmfoto vom März – Übersicht 1.png";
  const QByteArray png = pngOf({40, 30}, Qt::darkMagenta);
  writeFile(file, png.toStdString());

  QtPasteboard pasteboard;
  std::int64_t copied = 0;
  onBackgroundThread([&] { copied = pelago::copyToPasteboard(file, pasteboard); });
  EXPECT_EQ(copied, png.size());

  const QList<QByteArray> targets = xclipOutput({"-t", "TARGETS", "-o"}).split('\n');
  const auto at = [&targets](const char* type) { return targets.indexOf(QByteArray(type)); };
  EXPECT_GE(at("text/uri-list"), 0);
  EXPECT_GT(at("image/png"), at("text/uri-list"));
  EXPECT_GT(at("image/tiff"), at("image/png"));

  EXPECT_EQ(xclipOutput({"-t", "image/png", "-o"}), png);
  EXPECT_EQ(xclipOutput({"-t", "text/uri-list", "-o"}), percentEscapedFileURL(file.string()) + "\r\n");
  const std::optional<QImage> tiff = pelago::decodeImage(xclipOutput({"-t", "image/tiff", "-o"}));
  ASSERT_TRUE(tiff);
  EXPECT_EQ(tiff->size(), QSize(40, 30));
}

}  // namespace
