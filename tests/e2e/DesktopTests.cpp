// SPDX-License-Identifier: GPL-3.0-or-later
// The built program in a desktop session of its own, driven as a user would: through the tray, the
// keyboard, the screenshot folder and the clipboard of other programs.
#include "E2eSupport.h"
#include "TestPictures.h"

#include <gtest/gtest.h>

namespace {

using namespace e2e;
using testing_support::readFile;
using testing_support::runProgram;

class DesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!session_.available()) GTEST_SKIP() << "needs Xvfb and trayer";
    ASSERT_TRUE(fs::exists(pelagoBinary())) << pelagoBinary();
  }

  // Starts Pelago and waits for its start-up lines.
  std::unique_ptr<Process> startPelago() const {
    auto pelago = session_.start();
    EXPECT_TRUE(pelago->waitForOutput("Waiting for screenshots...\n")) << pelago->output() << pelago->errors();
    return pelago;
  }

  Session session_;
};

std::string pngBytes() { return testing_support::pngOf({160, 90}, Qt::darkYellow).toStdString(); }

TEST_F(DesktopTest, StartsInOrderAndRefusesASecondInstance) {
  auto pelago = startPelago();
  // Read through a pipe while the program runs: standard output is not buffered.
  EXPECT_EQ(pelago->output(), "Watching: " + session_.desktop().string() + "\nPelago running\nWaiting for screenshots...\n");
  EXPECT_EQ(pelago->errors(), "");

  auto second = session_.start();
  EXPECT_EQ(second->waitForExit(10s), 0);
  EXPECT_EQ(second->output(), "Pelago is already running.\n");
  EXPECT_EQ(second->errors(), "");
  EXPECT_EQ(pelago->waitForExit(200ms), std::nullopt) << "the first instance keeps running";
}

TEST_F(DesktopTest, AScreenshotIsOnTheClipboardOfOtherPrograms) {
  auto pelago = startPelago();
  const fs::path shot = session_.desktop() / "Shot 1.png";
  const std::string bytes = pngBytes();
  testing_support::writeScreenshot(shot, bytes);
  ASSERT_TRUE(pelago->waitForOutput("Copied: Shot 1.png")) << pelago->output();

  int status = -1;
  EXPECT_EQ(runProgram({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, &status), bytes);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(runProgram({"xclip", "-selection", "clipboard", "-t", "text/uri-list", "-o"}),
            "file://" + session_.desktop().string() + "/Shot%201.png\r\n");
  EXPECT_NE(runProgram({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}).find("image/tiff"), std::string::npos);
}

TEST_F(DesktopTest, TheTrayIconOpensTheMenuAndCtrlQQuits) {
  auto pelago = startPelago();
  const std::optional<WindowGeometry> icon = session_.trayIcon();
  ASSERT_TRUE(icon) << "the icon is not embedded in the tray";
  EXPECT_LE(icon->width, 48);
  // Something for the menu to show.
  const fs::path shot = session_.desktop() / "Menu.png";
  testing_support::writeScreenshot(shot, pngBytes());
  ASSERT_TRUE(pelago->waitForOutput("Copied: Menu.png")) << pelago->output();

  ASSERT_TRUE(Session::run({"xdotool", "mousemove", std::to_string(icon->x + icon->width / 2),
                            std::to_string(icon->y + icon->height / 2), "click", "1"}));
  std::optional<WindowGeometry> menu;
  ASSERT_TRUE(testing_support::waitUntil([&] { return (menu = session_.visibleWindow(200)).has_value(); }, 10s))
      << "no menu after a click on the icon";
  EXPECT_EQ(menu->y, icon->y + icon->height);
  // For people to look at: the open menu as the tray shows it.
  std::this_thread::sleep_for(300ms);
  Session::run({"import", "-window", "root", (artifactsDir() / "menu.png").string()});

  ASSERT_TRUE(Session::run({"xdotool", "key", "ctrl+q"}));
  EXPECT_EQ(pelago->waitForExit(10s), 0) << pelago->output();

  // The lock went with it: a new start runs at once.
  auto next = startPelago();
  EXPECT_EQ(next->occurrences("Pelago is already running."), 0);
  next->signal(SIGTERM);
  EXPECT_EQ(next->waitForExit(10s), 0);
}

// Two quick clicks on the icon, as a double click at 60, 150 and 250 ms: the menu is open afterwards.
TEST_F(DesktopTest, ADoubleClickOnTheIconLeavesTheMenuOpen) {
  auto pelago = startPelago();
  const std::optional<WindowGeometry> icon = session_.trayIcon();
  ASSERT_TRUE(icon) << "the icon is not embedded in the tray";
  const std::string x = std::to_string(icon->x + icon->width / 2), y = std::to_string(icon->y + icon->height / 2);
  for (const int delay : {60, 150, 250}) {
    SCOPED_TRACE(delay);
    ASSERT_TRUE(Session::run({"xdotool", "mousemove", x, y, "click", "--repeat", "2", "--delay", std::to_string(delay), "1"}));
    // Long enough for the second click's handling to have closed the menu if it did.
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(session_.visibleWindow(200).has_value()) << "the menu is closed after two clicks";
    ASSERT_TRUE(Session::run({"xdotool", "key", "Escape"}));
    ASSERT_TRUE(testing_support::waitUntil([&] { return !session_.visibleWindow(200); }, 5s));
    // Apart from the next pair by more than a double click's interval.
    std::this_thread::sleep_for(600ms);
  }
}

// A click on the icon while the menu is open (apart from the click that opened it by more than a
// double click's interval) closes it, and it stays closed.
TEST_F(DesktopTest, ASecondClickOnTheIconClosesTheMenu) {
  auto pelago = startPelago();
  const std::optional<WindowGeometry> icon = session_.trayIcon();
  ASSERT_TRUE(icon) << "the icon is not embedded in the tray";
  const std::string x = std::to_string(icon->x + icon->width / 2), y = std::to_string(icon->y + icon->height / 2);
  ASSERT_TRUE(Session::run({"xdotool", "mousemove", x, y, "click", "1"}));
  ASSERT_TRUE(testing_support::waitUntil([&] { return session_.visibleWindow(200).has_value(); }, 10s)) << "no menu";
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(Session::run({"xdotool", "click", "1"}));
  EXPECT_TRUE(testing_support::waitUntil([&] { return !session_.visibleWindow(200); }, 5s)) << "the menu is still open";
  std::this_thread::sleep_for(700ms);
  EXPECT_FALSE(session_.visibleWindow(200).has_value()) << "the menu opened again";
}

// The tray reserves no space (trayer without a strut), so the screen's corner is under the icon: the
// Bin goes clear of it.
TEST_F(DesktopTest, ExpandBinPutsTheBinClearOfTheIcon) {
  auto pelago = startPelago();
  const std::optional<WindowGeometry> icon = session_.trayIcon();
  ASSERT_TRUE(icon) << "the icon is not embedded in the tray";
  ASSERT_TRUE(Session::run({"xdotool", "mousemove", std::to_string(icon->x + icon->width / 2),
                            std::to_string(icon->y + icon->height / 2), "click", "1"}));
  ASSERT_TRUE(testing_support::waitUntil([&] { return session_.visibleWindow(200).has_value(); }, 10s)) << "no menu";
  // The first item the arrow keys reach is Expand Bin.
  ASSERT_TRUE(Session::run({"xdotool", "key", "Down", "Return"}));
  std::optional<WindowGeometry> bin;
  ASSERT_TRUE(testing_support::waitUntil(
      [&] {
        const std::vector<std::string> ids =
            lines(runProgram({"xdotool", "search", "--onlyvisible", "--name", "^Bin$"}));
        if (!ids.empty()) bin = windowGeometry(ids.front());
        return bin.has_value() && bin->width > 0;
      },
      10s))
      << "no Bin";
  const bool apart = bin->x >= icon->x + icon->width || bin->x + bin->width <= icon->x ||
                     bin->y >= icon->y + icon->height || bin->y + bin->height <= icon->y;
  EXPECT_TRUE(apart) << "Bin at " << bin->x << "," << bin->y << " " << bin->width << "x" << bin->height << ", icon at "
                     << icon->x << "," << icon->y << " " << icon->width << "x" << icon->height;
}

// At 2x (Xft.dpi 192) in a tray 24 pixels high the icon's slot is square, as at 1x.
TEST_F(DesktopTest, TheIconsSlotIsSquareAt2x) {
  ASSERT_TRUE(Session::run({"bash", "-c", "echo 'Xft.dpi: 192' | xrdb -merge"})) << "xrdb";
  auto pelago = startPelago();
  const std::optional<WindowGeometry> icon = session_.trayIcon();
  ASSERT_TRUE(icon) << "the icon is not embedded in the tray";
  EXPECT_EQ(icon->width, icon->height);
  EXPECT_LE(icon->height, 24);
}

TEST_F(DesktopTest, AFolderThatGoesAndComesBackIsWatchedAgain) {
  auto pelago = startPelago();
  fs::remove(session_.desktop());
  ASSERT_TRUE(pelago->waitForOutput("Pelago error: watchError\n", 15s)) << pelago->output();
  fs::create_directory(session_.desktop());
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return pelago->occurrences("Watching: " + session_.desktop().string() + "\n") == 2; }, 15s))
      << pelago->output();

  // And what lands in it now is copied.
  const fs::path shot = session_.desktop() / "After.png";
  testing_support::writeScreenshot(shot, pngBytes());
  EXPECT_TRUE(pelago->waitForOutput("Copied: After.png")) << pelago->output();
}

class TerminationSignalTest : public DesktopTest, public testing::WithParamInterface<int> {};

// A session's logout (SIGTERM), Ctrl+C in a terminal (SIGINT) and a closed terminal (SIGHUP) end the
// run as Quit does: exit status 0, the lock released.
TEST_P(TerminationSignalTest, TakesTheQuitPath) {
  auto pelago = startPelago();
  pelago->signal(GetParam());
  EXPECT_EQ(pelago->waitForExit(10s), 0);
  auto next = startPelago();
  EXPECT_EQ(next->occurrences("Pelago is already running."), 0);
}

struct SignalName {
  std::string operator()(const testing::TestParamInfo<int>& info) const { return sigabbrev_np(info.param); }
};

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalTest, testing::Values(SIGTERM, SIGINT, SIGHUP), SignalName());

}  // namespace
