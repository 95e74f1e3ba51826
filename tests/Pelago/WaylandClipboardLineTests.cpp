// The menu's clipboard line on the data-control clipboard, in a headless sway session of its own
// (WaylandSuite.h) with nothing focused: it describes our copy and follows other programs' copies.
#include "PelagoCore/Platform/Clipboard/WaylandPasteboard.h"
#include "PelagoPanel/ClipboardReport.h"

#include "Dispatch/MainQueue.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "WaylandSuite.h"

#include <gtest/gtest.h>


namespace {

using namespace std::chrono_literals;
namespace Type = pelago::PasteboardType;

TEST(WaylandSession, RunsTheClipboardLineChecksInsideSway) {
  if (const std::string why = testing_support::waylandLauncherSkipReason(); !why.empty()) GTEST_SKIP() << why;
  testing_support::expectPassingRunInsideWaylandSession("-WaylandSession.*");
}

TEST(WaylandClipboardLine, FollowsOurCopyAndOtherProgramsCopiesWithinASecond) {
  if (!testing_support::insideWaylandSuite()) GTEST_SKIP() << "runs inside the session WaylandSession starts";
  Dispatch::MainQueue::bindToCurrentThread();
  const auto pasteboard = pelago::WaylandPasteboard::connect();
  ASSERT_NE(pasteboard, nullptr);
  const auto report = pelago::ClipboardReport::make(pasteboard, [] {});
  report->start();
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
  pasteboard->beginShutdown();
}

}  // namespace
