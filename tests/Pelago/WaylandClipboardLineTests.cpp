// SPDX-License-Identifier: GPL-3.0-or-later
// The menu's clipboard line on the data-control clipboard, in a headless sway session of its own
// (WaylandSuite.h) with nothing focused: it describes our copy and follows other programs' copies,
// and reading for it never disturbs another program's paste.
#include "PelagoCore/Platform/Clipboard/WaylandPasteboard.h"
#include "PelagoPanel/ClipboardReport.h"

#include "Dispatch/MainQueue.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "WaylandSuite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace Type = pelago::PasteboardType;

TEST(WaylandSession, RunsTheClipboardLineChecksInsideSway) {
  if (const std::string why = testing_support::waylandLauncherSkipReason(); !why.empty()) GTEST_SKIP() << why;
  testing_support::expectPassingRunInsideWaylandSession("-WaylandSession.*");
}

// The session's clipboard with a started report on it.
class WaylandClipboardLine : public testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::insideWaylandSuite()) GTEST_SKIP() << "runs inside the session WaylandSession starts";
    Dispatch::MainQueue::bindToCurrentThread();
    pasteboard = pelago::WaylandPasteboard::connect();
    ASSERT_NE(pasteboard, nullptr);
    report = pelago::ClipboardReport::make(pasteboard, [] {});
    report->start();
  }
  void TearDown() override {
    if (pasteboard) pasteboard->beginShutdown();
  }

  std::shared_ptr<pelago::WaylandPasteboard> pasteboard;
  std::shared_ptr<pelago::ClipboardReport> report;
};

TEST_F(WaylandClipboardLine, FollowsOurCopyAndOtherProgramsCopiesWithinASecond) {
  report->menuWillOpen();
  const auto lineBecomes = [&](const auto& expected) {
    return testing_support::waitUntil([&] {
      Dispatch::MainQueue::drain();
      return expected(report->description());
    }, 1000ms);
  };

  const QByteArray ours = testing_support::pngOf({1920, 1080}, Qt::darkGreen);
  ASSERT_TRUE(pasteboard->writeItem({{Type::fileURL, "file:///tmp/Shot.png\r\n"}, {Type::png, ours}}));
  EXPECT_TRUE(lineBecomes([](const QString& line) { return line.endsWith(QLatin1String(" - 1920 x 1080 px")); }))
      << report->description().toStdString();

  testing_support::wlCopy("hello");
  EXPECT_TRUE(lineBecomes([](const QString& line) { return line == QLatin1String("None"); }))
      << report->description().toStdString();

  const testing_support::TempDir folder;
  testing_support::writeFile(folder / "other.png", testing_support::pngOf({640, 480}, Qt::darkBlue).toStdString());
  testing_support::wlCopyFile("image/png", folder / "other.png");
  EXPECT_TRUE(lineBecomes([](const QString& line) { return line.endsWith(QLatin1String(" - 640 x 480 px")); }))
      << report->description().toStdString();
}

// Another program pastes a screenshot-sized PNG of wl-copy's again and again from the moment it was
// copied, while the menu opens and closes: every paste comes whole, and the line describes it.
TEST_F(WaylandClipboardLine, OtherProgramsPastesStayWholeWhileTheMenuOpensAndCloses) {
  const auto pump = [](std::chrono::milliseconds duration) {
    testing_support::waitUntil(
        [] {
          Dispatch::MainQueue::drain();
          return false;
        },
        duration);
  };

  QByteArray picture = testing_support::pngOf({1000, 800}, Qt::darkMagenta);
  picture.resize(2'000'000, '\0');
  const testing_support::TempDir folder;
  testing_support::writeFile(folder / "copied.png", picture.toStdString());
  testing_support::wlCopyFile("image/png", folder / "copied.png");
  constexpr int pastes = 50;
  std::atomic<int> whole = 0;
  std::atomic<bool> done = false;
  std::thread pasting([&] {
    for (int i = 0; i < pastes; ++i) {
      if (testing_support::wlPaste("image/png") == picture.toStdString()) ++whole;
    }
    done = true;
  });
  while (!done) {
    report->menuWillOpen();
    pump(120ms);
    report->menuDidClose();
    pump(30ms);
  }
  pasting.join();
  EXPECT_EQ(whole, pastes);

  report->menuWillOpen();
  EXPECT_TRUE(testing_support::waitUntil([&] {
    Dispatch::MainQueue::drain();
    return report->description() == QLatin1String("2.0 MB - 1000 x 800 px");
  })) << report->description().toStdString();
}

}  // namespace
