// QtPasteboard on a real clipboard: a private Xvfb with Qt's xcb platform when Xvfb is there (then
// xclip reads it from another process), else Qt's offscreen clipboard.
#include "PelagoCore/Platform/QtPasteboard.h"

#include "Dispatch/MainQueue.h"
#include "PelagoCore/ClipboardCopy.h"
#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files.h"
#include "PelagoCore/Platform/Images.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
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
  // The order matters: Qt picks its platform plugin while QGuiApplication is constructed, so
  // QT_QPA_PLATFORM has to be set before that. Without an available Xvfb the variable is left as
  // it was.
  void SetUp() override {
    xvfb_ = std::make_unique<XvfbServer>();
    if (xvfb_->available()) qputenv("QT_QPA_PLATFORM", "xcb");
    application_ = std::make_unique<QGuiApplication>(argc_, argv_);
    pelago::installImageLimits();
    Dispatch::MainQueue::bindToCurrentThread();
    // The wake-up may come from another thread. A queued call with the application object as its
    // context makes drain run later on the GUI thread, from the event loop.
    Dispatch::MainQueue::setWakeUp([] {
      QMetaObject::invokeMethod(QCoreApplication::instance(), &Dispatch::MainQueue::drain, Qt::QueuedConnection);
    });
  }
  // Undone in reverse: the wake-up uses the application object, so it goes first, and the
  // application's xcb connection leads to the X server, so the server goes last.
  void TearDown() override {
    Dispatch::MainQueue::setWakeUp({});
    application_.reset();
    xvfb_.reset();
  }
  static bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

 private:
  // QGuiApplication keeps a reference to argc and the argv pointer, so both are members that
  // outlive application_ and not locals of SetUp.
  int argc_ = 1;
  char name_[16] = "QtPasteboard";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<XvfbServer> xvfb_;
  std::unique_ptr<QGuiApplication> application_;
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// The PNG is encoded into memory through the QBuffer, which writes into `bytes`. The temporary
// writer is gone at the end of its statement, before the bytes are returned.
QByteArray pngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "png").write(image);
  return bytes;
}

QImage picture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  // A new QImage has uninitialised pixels; without the fill the encoded bytes could not be relied
  // on.
  image.fill(Qt::darkMagenta);
  return image;
}

const std::vector<PasteboardRepresentation> threeRepresentations{
    {PasteboardType::fileURL, "file:///tmp/Shot.png\r\n"},
    {PasteboardType::png, pngOf(picture(4, 3))},
    {PasteboardType::tiff, "II*\0tiff"},
};

// Runs the GUI thread's event loop until `done` holds or 10 s have passed.
bool processEventsUntil(const std::function<bool()>& done) {
  // The condition is tested again after the loop, so one that becomes true during the last round
  // still counts as success. A round handles pending events for 10 ms at most.
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// Runs `work` on a thread of its own while the GUI thread serves the event loop.
void onBackgroundThread(const std::function<void()>& work) {
  // The lambda below refers to locals of this function and to `work`, which is sound because the
  // join comes before the return.
  std::atomic<bool> finished = false;
  std::thread thread([&] {
    work();
    finished = true;
  });
  // EXPECT and not ASSERT: a timeout must still reach the join, since destroying a joinable
  // std::thread ends the process.
  EXPECT_TRUE(processEventsUntil([&] { return finished.load(); }));
  thread.join();
}

TEST(QtPasteboard, writesOneItemWithTheTypesInOrderOnTheGuiThread) {
  QtPasteboard pasteboard;
  pasteboard.clearContents();
  ASSERT_TRUE(pasteboard.writeItem(threeRepresentations));

  // Read back by two ways: straight from Qt's clipboard for the order of the types, and through
  // the pasteboard for the bytes of each type.
  const QMimeData* content = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->formats(), QStringList({PasteboardType::fileURL, PasteboardType::png, PasteboardType::tiff}));
  for (const PasteboardRepresentation& representation : threeRepresentations) {
    EXPECT_EQ(pasteboard.data(representation.type), representation.data) << representation.type.toStdString();
  }
  // A type that was not written gives no value, as opposed to empty data.
  EXPECT_FALSE(pasteboard.data(QStringLiteral("text/plain")));
}

TEST(QtPasteboard, callsFromAnotherThreadAreDoneOnTheGuiThread) {
  QtPasteboard pasteboard;
  // Plain variables are enough here: the join inside onBackgroundThread orders the thread's writes
  // before the checks below.
  bool written = false;
  std::optional<QByteArray> png;
  onBackgroundThread([&] {
    pasteboard.clearContents();
    written = pasteboard.writeItem(threeRepresentations);
    png = pasteboard.data(PasteboardType::png);
  });
  EXPECT_TRUE(written);
  EXPECT_EQ(png, threeRepresentations[1].data);
  ASSERT_NE(QGuiApplication::clipboard()->mimeData(), nullptr);
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(PasteboardType::png), threeRepresentations[1].data);
}

TEST(QtPasteboard, whatItReadsFollowsEveryChangeOfTheClipboard) {
  QtPasteboard pasteboard;
  ASSERT_TRUE(pasteboard.writeItem(threeRepresentations));
  // Reading the PNG before the change shows that it was there, so that its absence further down
  // can come only from the other writer.
  ASSERT_TRUE(pasteboard.data(PasteboardType::png));

  // Another writer in this process.
  QGuiApplication::clipboard()->setText(QStringLiteral("plain words"));
  // The pasteboard is polled while events are served, because news of a change may arrive through
  // the event loop.
  EXPECT_TRUE(processEventsUntil([&] { return !pasteboard.data(PasteboardType::png); }));
  EXPECT_EQ(pasteboard.data(QStringLiteral("text/plain")), "plain words");

  if (!GuiEnvironment::onX11()) return;
  // Another program.
  TempDir folder;
  // At 7 by 5 pixels this PNG differs from the 4 by 3 one written above, so equal bytes prove that
  // xclip's content was read.
  const QByteArray otherPng = pngOf(picture(7, 5));
  writeFile(folder / "other.png", otherPng.toStdString());
  QProcess xclip;
  // With -quiet xclip stays in the foreground. Otherwise it would fork, and the kill below would
  // miss the process that owns the selection.
  xclip.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                        QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-i"),
                                        pelago::toQString(folder / "other.png")});
  ASSERT_TRUE(xclip.waitForStarted());
  // waitForStarted tells only that the program runs, not that it owns the selection yet, hence the
  // polling.
  EXPECT_TRUE(processEventsUntil([&] { return pasteboard.data(PasteboardType::png) == otherPng; }));
  xclip.kill();
  xclip.waitForFinished();
}

// ---- Another program reads what copyToPasteboard put on the real clipboard.

// xclip's output for `arguments`, the event loop serving the clipboard meanwhile.
QByteArray xclipOutput(const QStringList& arguments) {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), QStringList{QStringLiteral("-selection"), QStringLiteral("clipboard")} + arguments);
  // No waitForFinished here: xclip asks this very process for the data, and the answer comes from
  // the event loop, so a blocking wait would leave both waiting for each other.
  EXPECT_TRUE(processEventsUntil([&] { return xclip.state() == QProcess::NotRunning; })) << "xclip hangs";
  if (xclip.state() != QProcess::NotRunning) {
    xclip.kill();
    xclip.waitForFinished();
  }
  EXPECT_EQ(xclip.exitCode(), 0) << xclip.readAllStandardError().toStdString();
  return xclip.readAllStandardOutput();
}

// The file URL spelled out by hand: every byte but letters, digits, "-._~" and "/" percent-escaped.
QByteArray percentEscapedFileURL(const std::string& path) {
  QByteArray url = "file://";
  for (const char c : path) {
    // isalnum is undefined for negative values, which a plain char may hold for bytes from 0x80
    // on.
    const auto byte = static_cast<unsigned char>(c);
    // isalnum depends on the locale, so the second condition keeps it to ASCII. A space becomes
    // "%20" and the "ä" of "März", two bytes in UTF-8, becomes "%C3%A4".
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      url += c;
    } else if (std::string_view("-._~/").find(c) != std::string_view::npos) {
      url += c;
    } else {
      // Room for the percent sign, two hex digits and the closing NUL.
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
  // Spaces, umlauts and a dash in the name make the URL check below cover escaping of both ASCII
  // and multi-byte characters.
  const auto file = folder / "Bildschirmfoto vom März – Übersicht 1.png";
  const QByteArray png = pngOf(picture(40, 30));
  writeFile(file, png.toStdString());

  QtPasteboard pasteboard;
  std::int64_t copied = 0;
  // The copy runs off the GUI thread while this thread serves the event loop. The count it returns
  // is the size of the PNG file.
  onBackgroundThread([&] { copied = pelago::copyToPasteboard(file, pasteboard); });
  EXPECT_EQ(copied, png.size());

  const QList<QByteArray> targets = xclipOutput({QStringLiteral("-t"), QStringLiteral("TARGETS"), QStringLiteral("-o")})
                                        .split('\n');
  // indexOf gives -1 for a missing target. As the first index must be at least 0 and the others
  // must grow, the three checks prove presence as well as order.
  const auto at = [&targets](const char* type) { return targets.indexOf(QByteArray(type)); };
  EXPECT_GE(at("text/uri-list"), 0);
  EXPECT_GT(at("image/png"), at("text/uri-list"));
  EXPECT_GT(at("image/tiff"), at("image/png"));

  EXPECT_EQ(xclipOutput({QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-o")}), png);
  EXPECT_EQ(xclipOutput({QStringLiteral("-t"), QStringLiteral("text/uri-list"), QStringLiteral("-o")}),
            percentEscapedFileURL(file.string()) + "\r\n");
  // The TIFF has no expected bytes to compare with, so it is decoded and judged by its size.
  const std::optional<QImage> tiff =
      pelago::decodeImage(xclipOutput({QStringLiteral("-t"), QStringLiteral("image/tiff"), QStringLiteral("-o")}));
  ASSERT_TRUE(tiff);
  EXPECT_EQ(tiff->size(), QSize(40, 30));
}

// ---- Shutting down while a copy waits for the GUI thread. The flag cannot be lowered again, so
// this runs in a process of its own.

// Ends the process with the environment torn down (its X server stopped).
[[noreturn]] void finish(const char* failure) {
  if (failure != nullptr) std::fprintf(stderr, "%s\n", failure);
  // std::exit neither unwinds the stack nor lets the test runner tear down its environments, so
  // this is done by hand.
  environment->TearDown();
  std::exit(failure != nullptr ? 1 : 0);
}

// What went wrong, or null.
const char* waitingCopiesFailOnceShutdownBegins() {
  TempDir folder;
  const auto file = folder / "Shot.png";
  writeFile(file, pngOf(picture(8, 8)).toStdString());
  // A marker: if the dropped write were carried out after all, this text would be replaced.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  QtPasteboard pasteboard;

  // The GUI thread does not serve the inbox meanwhile: it is busy quitting.
  std::atomic<bool> written = true;
  // `written` starts as true, so the check below passes only if writeItem really returned false.
  std::thread copy([&] { written = pasteboard.writeItem(threeRepresentations); });
  std::this_thread::sleep_for(200ms);  // most likely waiting by now; if not, it fails at once
  QtPasteboard::beginShutdown();
  // This returns only if beginShutdown wakes the waiting thread, as nothing has served the queue
  // since the write began.
  copy.join();
  if (written) return "a waiting write succeeded";

  // Both ways by which a left-over write could still run are served before the clipboard is looked
  // at.
  QCoreApplication::processEvents();
  Dispatch::MainQueue::drain();
  if (QGuiApplication::clipboard()->text() != QStringLiteral("before")) return "the dropped write reached the clipboard";

  // Stays empty if the copy succeeds, which the comparison below then reports as a failure too.
  std::string error;
  std::thread later([&] {
    try {
      pelago::copyToPasteboard(file, pasteboard);
    } catch (const pelago::Error& failure) {
      error = failure.description();
    }
  });
  later.join();
  if (error != "Cannot write clipboard") return "a copy after shutdown did not fail with \"Cannot write clipboard\"";
  return nullptr;
}

TEST(QtPasteboardShutdown, wakesAWaitingCopyWhichThenFails) {
  // This style starts the test binary anew for the child instead of going on in a fork of a
  // process that already has an application. The shutdown flag is then raised only in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(finish(waitingCopiesFailOnceShutdownBegins()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
