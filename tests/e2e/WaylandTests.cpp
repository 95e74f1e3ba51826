// The built program on Wayland: in a headless sway session of its own (WaylandSuite.h), with
// nothing focused, its copies read by native Wayland programs (wl-clipboard); and on a Wayland
// session it has no way to reach.
#include "E2eSupport.h"
#include "TestPictures.h"
#include "WaylandSuite.h"

#include <gtest/gtest.h>

namespace {

using namespace e2e;
using testing_support::wlCopy;
using testing_support::wlPaste;
using testing_support::WlPaste;
using testing_support::wlPasteTypes;

const std::string dataControlLine = "Clipboard: Wayland data-control\n";

std::string pngBytes(QColor color) { return testing_support::pngOf({160, 90}, color).toStdString(); }

TEST(WaylandSession, RunsTheDesktopChecksInsideSway) {
  if (const std::string why = testing_support::waylandLauncherSkipReason(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(fs::exists(pelagoBinary())) << pelagoBinary();
  testing_support::expectPassingRunInsideWaylandSession("WaylandDesktop*", {fs::relative(pelagoBinary(), binaryDir())});
}

// Inside the session: HOME (with Desktop/), XDG_RUNTIME_DIR, WAYLAND_DISPLAY and DISPLAY are the
// session's, and Pelago takes them as they are.
class WaylandDesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::insideWaylandSuite()) GTEST_SKIP() << "runs inside the session WaylandSession starts";
  }

  static fs::path desktop() { return fs::path(std::getenv("HOME")) / "Desktop"; }

  static std::unique_ptr<Process> startPelago() {
    auto pelago = std::make_unique<Process>(std::vector<std::string>{pelagoBinary().string()},
                                            Environment{{"PELAGO_WAYLAND_SUITE", std::nullopt}});
    EXPECT_TRUE(pelago->waitForOutput("Waiting for screenshots...\n")) << pelago->output() << pelago->errors();
    return pelago;
  }
};

TEST_F(WaylandDesktopTest, AScreenshotReachesNativeProgramsWithNothingFocused) {
  auto pelago = startPelago();
  EXPECT_EQ(pelago->output().rfind(dataControlLine, 0), 0u) << pelago->output();
  const std::string bytes = pngBytes(Qt::darkYellow);
  testing_support::saveScreenshot(desktop() / "Shot 1.png", bytes);
  ASSERT_TRUE(pelago->waitForOutput("Copied: Shot 1.png")) << pelago->output();

  EXPECT_EQ(wlPasteTypes(), "text/uri-list\nimage/png\nimage/tiff\n");
  EXPECT_EQ(wlPaste("image/png"), bytes);
  EXPECT_EQ(wlPaste("text/uri-list"), "file://" + desktop().string() + "/Shot%201.png\r\n");
  EXPECT_EQ(wlPaste("image/tiff").substr(0, 4), std::string("II*\0", 4));  // a little-endian TIFF

  // Another program's copy takes the clipboard over.
  wlCopy("hello");
  EXPECT_EQ(wlPasteTypes().find("image/png"), std::string::npos);
  EXPECT_EQ(wlPaste("text/plain"), "hello");
}

TEST_F(WaylandDesktopTest, AReaderThatNeverReadsHoldsUpNeitherTheNextCopyNorQuit) {
  auto pelago = startPelago();
  const std::string large = testing_support::noisePNG(1500, 1000);  // larger than any pipe holds
  testing_support::saveScreenshot(desktop() / "Large.png", large);
  ASSERT_TRUE(pelago->waitForOutput("Copied: Large.png")) << pelago->output();
  WlPaste stuck("image/png");
  ASSERT_TRUE(stuck.readSome());  // under way, and never read again

  const std::string next = pngBytes(Qt::darkCyan);
  testing_support::saveScreenshot(desktop() / "Next.png", next);
  ASSERT_TRUE(pelago->waitForOutput("Copied: Next.png")) << pelago->output();
  EXPECT_EQ(wlPaste("image/png"), next);

  pelago->signal(SIGTERM);
  EXPECT_EQ(pelago->waitForExit(10s), 0) << pelago->output();
}

// No data-control and no X display: one line at start, and copies fail instead of claiming success.
TEST(WaylandWithoutRoute, SaysSoAtStartAndEveryCopyFails) {
  const testing_support::TempDir root;
  fs::create_directories(root / "home/Desktop");
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all);
  Process pelago({pelagoBinary().string()}, {{"HOME", (root / "home").string()},
                                              {"XDG_CONFIG_HOME", (root / "home/.config").string()},
                                              {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                                              {"WAYLAND_DISPLAY", "wayland-none"},
                                              {"XDG_SESSION_TYPE", "wayland"},
                                              {"DISPLAY", std::nullopt},
                                              {"QT_QPA_PLATFORM", "offscreen"},
                                              {"PELAGO_WAYLAND_SUITE", std::nullopt}});
  ASSERT_TRUE(pelago.waitForOutput("Waiting for screenshots...\n")) << pelago.output() << pelago.errors();
  EXPECT_EQ(pelago.output().rfind("Clipboard: none on this Wayland session (no data-control, no XWayland): copies will fail\n", 0), 0u)
      << pelago.output();
  testing_support::saveScreenshot(root / "home/Desktop/Shot.png", pngBytes(Qt::darkRed));
  EXPECT_TRUE(pelago.waitForOutput("Error copying Shot.png: Cannot write clipboard\n")) << pelago.output();
  EXPECT_EQ(pelago.occurrences("Copied:"), 0);
}

}  // namespace
