// SPDX-License-Identifier: GPL-3.0-or-later
// A real drag under a private X server: xdotool presses on a thumbnail of the metrics view in an
// open QMenu and drags it into a window of another process, which reports what it received.
//
// The executable is its own drop target: started with --drop-window it shows a window that accepts
// drops and prints the drop's actions, formats and URLs.
#include "Dispatch/MainQueue.h"
#include "PanelTestSupport.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoPanel/PelagoMenuMetricsView.h"
#include "TestSupport.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;

const QRect dropWindowFrame{800, 200, 300, 300};

class DropWindow : public QWidget {
 public:
  DropWindow() { setAcceptDrops(true); }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override { event->acceptProposedAction(); }
  void dropEvent(QDropEvent* event) override {
    std::printf("actions %d proposed %d\n", int(event->possibleActions()), int(event->proposedAction()));
    for (const QString& format : event->mimeData()->formats()) {
      std::printf("format %s %s\n", qPrintable(format), event->mimeData()->data(format).toPercentEncoding().constData());
    }
    for (const QUrl& url : event->mimeData()->urls()) std::printf("url %s\n", url.toEncoded().constData());
    event->acceptProposedAction();
    std::fflush(stdout);
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  }
};

int runDropWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  DropWindow window;
  window.setGeometry(dropWindowFrame);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  QTimer::singleShot(30s, &app, [] { QCoreApplication::exit(3); });
  return app.exec();
}

// Runs xdotool with `arguments` (no shell).
void xdotool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "xdotool");
  testing_support::runProgram(arguments);
}

std::vector<std::string> moveTo(QPoint point) {
  return {"mousemove", std::to_string(point.x()), std::to_string(point.y())};
}

TEST(MenuDrag, AThumbnailDraggedOutOfTheOpenMenuGivesAnotherProgramTheFileURLAlone) {
  testing_support::XvfbServer server;
  if (!server.available() || !testing_support::programExists("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
  // Qt's xcb drag works without a window manager; the menu is an override-redirect popup.
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  int argc = 1;
  char name[] = "PelagoPanel.MenuDrag";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  // The drag starts from the main queue, as in the program, whose GUI thread drains it when woken: here
  // a queued call does the waking, which reaches the drag's own event loop too.
  Dispatch::MainQueue::bindToCurrentThread();
  Dispatch::MainQueue::setWakeUp(
      [] { QMetaObject::invokeMethod(qApp, [] { Dispatch::MainQueue::drain(); }, Qt::QueuedConnection); });
  const std::shared_ptr<void> unsetWakeUp(nullptr, [](void*) { Dispatch::MainQueue::setWakeUp(nullptr); });

  testing_support::TempDir folder;
  const std::filesystem::path newest = folder / "Screenshot 2.png";
  const std::filesystem::path dragged = folder / "Screenshot 1.png";
  pelago::ScreenshotMenuSnapshot snapshot;
  for (const auto& file : {newest, dragged}) {
    testing_support::writeFile(file, "picture");
    snapshot.folder.recent.push_back({file, 7, pelago::distantPast, 640, 400});
    snapshot.recentThumbnails.push_back(panel_testing::solidImage({144, 90}, Qt::darkCyan));
  }
  snapshot.folder.count = 2;
  snapshot.preview = panel_testing::solidImage({640, 400}, Qt::darkBlue);

  QMenu menu;
  auto* metrics = new pelago::PelagoMenuMetricsView;
  metrics->render(snapshot);
  int copies = 0;
  metrics->onCopy = [&](const std::filesystem::path&) { ++copies; };
  auto* action = new QWidgetAction(&menu);
  action->setDefaultWidget(metrics);
  menu.addAction(action);
  menu.addAction(QStringLiteral("Quit"));

  QProcess dropper;
  dropper.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--drop-window")});
  ASSERT_TRUE(dropper.waitForStarted());
  ASSERT_TRUE(dropper.waitForReadyRead(10000));
  ASSERT_EQ(dropper.readLine().trimmed(), "ready");

  menu.popup(QPoint(100, 100));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  const pelago::ScreenshotThumbnailView& thumbnail = *metrics->recentViews()[0];
  const QPoint start = thumbnail.mapToGlobal(thumbnail.rect().center());
  const QPoint target = dropWindowFrame.center();

  // xdotool runs on its own thread: the drag's own event loop must keep running meanwhile. After
  // the first move past the threshold it waits (a while at most) for the menu to close, so that a
  // loaded machine does not release the button before the drag has begun.
  std::atomic<bool> menuClosed = false;
  QObject::connect(&menu, &QMenu::aboutToHide, [&] { menuClosed = true; });
  std::atomic<bool> pointerDone = false;
  std::atomic<int> pointerStep = 0;
  std::thread pointer([&] {
    xdotool(moveTo(start));
    std::this_thread::sleep_for(300ms);
    xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(200ms);
    for (int step = 1; step <= 10; ++step) {
      xdotool(moveTo(start + (target - start) * step / 10));
      pointerStep = step;
      if (step == 1) testing_support::waitUntil([&] { return menuClosed.load(); }, 5000ms);
      std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(300ms);
    xdotool({"mouseup", "1"});
    pointerDone = true;
  });
  // Sampled on this thread while the drag runs (timers fire in the drag's own event loop): the menu
  // must be gone as soon as the drag has begun, not only after the drop.
  int midDragSamples = 0;
  bool menuShownMidDrag = false;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    if (pointerStep < 3 || pointerDone) return;
    ++midDragSamples;
    menuShownMidDrag = menuShownMidDrag || menu.isVisible();
  });
  sampler.start(20);
  const bool finished = testing_support::waitUntil(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return pointerDone && dropper.state() == QProcess::NotRunning;
      },
      20000ms);
  pointer.join();
  if (!finished) dropper.kill();
  dropper.waitForFinished();
  const QString report = QString::fromUtf8(dropper.readAllStandardOutput());

  EXPECT_TRUE(finished) << "the drop window received nothing: " << report.toStdString();
  const QUrl url = QUrl::fromLocalFile(pelago::toQString(dragged));
  QStringList urls;
  std::map<QString, QByteArray> formats;
  for (const QString& line : report.split('\n', Qt::SkipEmptyParts)) {
    const QStringList fields = line.split(' ');
    if (fields[0] == "url") urls << fields.value(1);
    if (fields[0] == "format") formats[fields.value(1)] = QByteArray::fromPercentEncoding(fields.value(2).toLatin1());
  }
  EXPECT_EQ(urls, QStringList{QString::fromLatin1(url.toEncoded())}) << report.toStdString();
  // Qt's X11 drag offers a URL list as plain text as well; every form must be the one URL.
  EXPECT_EQ(formats["text/uri-list"], url.toEncoded() + "\r\n");
  for (const auto& [format, data] : formats) {
    if (format == "text/uri-list") continue;
    EXPECT_TRUE(format.startsWith("text/")) << format.toStdString();
    EXPECT_EQ(QUrl(QString::fromUtf8(data)), url) << format.toStdString() << ": " << data.toStdString();
  }
  EXPECT_TRUE(report.contains(QStringLiteral("actions %1 proposed %1").arg(int(Qt::CopyAction))))
      << report.toStdString();
  EXPECT_GT(midDragSamples, 0);
  EXPECT_FALSE(menuShownMidDrag);
  EXPECT_FALSE(menu.isVisible());
  EXPECT_EQ(copies, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--drop-window") return runDropWindow(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
