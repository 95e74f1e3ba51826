// SPDX-License-Identifier: GPL-3.0-or-later
// QtPasteboard when the application starts shutting down while a copy waits for the GUI thread (Qt's
// offscreen clipboard).
#include "PelagoCore/Platform/Clipboard/QtPasteboard.h"

#include "Dispatch/MainQueue.h"
#include "PelagoCore/ClipboardCopy.h"
#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Images/Images.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <thread>

namespace {

using namespace testing_support;
using pelago::QtPasteboard;

TEST(QtPasteboardShutdown, wakesAWaitingCopyWhichFailsAndLeavesTheClipboardAlone) {
  int argc = 1;
  char name[] = "QtPasteboardShutdown";
  char* argv[] = {name, nullptr};
  QGuiApplication application(argc, argv);
  pelago::installImageLimits();
  Dispatch::MainQueue::bindToCurrentThread();
  TempDir folder;
  const QByteArray png = pngOf({8, 8}, Qt::darkGreen);
  ASSERT_FALSE(png.isEmpty());
  writeFile(folder / "Shot.png", png.toStdString());
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  QtPasteboard pasteboard;

  // The GUI thread does not serve the main queue meanwhile: it is busy quitting. The copy has posted
  // its work to the GUI thread (the inbox's wake-up) and waits for it when the shutdown begins.
  std::binary_semaphore posted{0};
  Dispatch::MainQueue::drain();  // the wake-up comes for a post that finds the inbox empty
  Dispatch::MainQueue::setWakeUp([&posted] { posted.release(); });
  std::atomic<bool> written = true;
  std::thread waiting([&] { written = pasteboard.writeItem({{pelago::PasteboardType::png, png}}); });
  posted.acquire();
  Dispatch::MainQueue::setWakeUp({});
  pasteboard.beginShutdown();
  waiting.join();
  EXPECT_FALSE(written);

  // The work it had posted is dropped when the GUI thread gets to it.
  Dispatch::MainQueue::drain();
  QCoreApplication::processEvents();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
  EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat(pelago::PasteboardType::png));

  // A copy started afterwards fails at once.
  std::string error;
  std::thread later([&] {
    try {
      pelago::copyToPasteboard(folder / "Shot.png", pasteboard);
    } catch (const pelago::Error& failure) {
      error = failure.description();
    }
  });
  later.join();
  EXPECT_EQ(error, "Cannot write clipboard");
  Dispatch::MainQueue::drain();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

}  // namespace
