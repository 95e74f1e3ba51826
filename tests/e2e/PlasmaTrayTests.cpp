// SPDX-License-Identifier: GPL-3.0-or-later
// The built program's tray item in KDE Plasma (KWin and Plasma's shell, whose panel sits at the
// bottom): a host's point in the panel opens the menu above the panel, ending at its top edge, next to
// the point. KWin tells XWayland the work area the panel leaves; it offers no way to click the panel,
// so the test calls Activate as the panel does, at a point inside it.
//
// Plasma is too large for the test packages: the suite skips where plasmashell is not installed.
#include "E2eSupport.h"
#include "WaylandSuite.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace e2e;
using testing_support::runProgram;

TEST(PlasmaSession, RunsTheTrayChecksInsidePlasma) {
  if (const std::string why = testing_support::waylandLauncherSkipReason(); !why.empty()) GTEST_SKIP() << why;
  for (const auto& [program, package] : {std::pair{"plasmashell", "plasma-workspace"}, {"kded5", "kded5"},
                                         {"kwin_wayland", "kwin-wayland"}}) {
    if (const std::string reason = testing_support::optionalPeerMissing(program, package); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }
  for (const char* program : {"xdotool", "xprop"}) {
    if (!testing_support::programExists(program)) GTEST_SKIP() << "needs " << program;
  }
  ASSERT_TRUE(fs::exists(pelagoBinary())) << pelagoBinary();
  // The build tree's cache folder, which the session's user may not write: KWin and Plasma's shell
  // keep theirs in the session's home.
  const testing_support::ScopedEnvironment cache("XDG_CACHE_HOME", std::nullopt);
  const testing_support::ScopedEnvironment compositor("PELAGO_WAYLAND_COMPOSITOR", "plasma");
  testing_support::expectPassingRunInsideWaylandSession("PlasmaTrayTest.*", {fs::relative(pelagoBinary(), binaryDir())});
}

// The work area KWin gives X11 clients (_NET_WORKAREA of the root window): x, y, width, height.
std::optional<WindowGeometry> workArea() {
  const std::string line = runProgram({"xprop", "-root", "_NET_WORKAREA"});
  WindowGeometry area;
  if (std::sscanf(line.c_str(), "_NET_WORKAREA(CARDINAL) = %d, %d, %d, %d", &area.x, &area.y, &area.width,
                  &area.height) != 4) {
    return std::nullopt;
  }
  return area;
}

TEST(PlasmaTrayTest, AClickInTheBottomPanelOpensTheMenuAboveThePanel) {
  if (!testing_support::insideWaylandSuite()) GTEST_SKIP() << "runs inside the session PlasmaSession starts";
  static int argc = 1;
  static char name[] = "PlasmaTrayTests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);  // QtDBus wants one
  std::optional<WindowGeometry> area;
  ASSERT_TRUE(testing_support::waitUntil([&] { return (area = workArea()) && area->height < 900; }, 30s))
      << "Plasma's panel keeps no space: " << runProgram({"xprop", "-root", "_NET_WORKAREA"});
  Process pelago({pelagoBinary().string()}, {{"PELAGO_QT_MESSAGES", std::nullopt}});
  ASSERT_TRUE(pelago.waitForOutput("Waiting for screenshots...\n")) << pelago.output() << pelago.errors();
  const QString service = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(pelago.pid());

  // Near the panel's right end, where its tray is, and in its middle.
  const int panelBottom = 900;
  const int y = (area->y + area->height + panelBottom) / 2;
  for (const int x : {1420, 700}) {
    SCOPED_TRACE(x);
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                       QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    call << x << y;
    bool answered = false;
    testing_support::waitUntil(
        [&] { return answered = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage; },
        10s);
    ASSERT_TRUE(answered) << "the item is not on the bus";
    std::optional<WindowGeometry> menu;
    ASSERT_TRUE(testing_support::waitUntil([&] { return (menu = visiblePelagoWindow(200)).has_value(); }, 5s)) << "no menu";
    const std::string where = "menu at " + std::to_string(menu->x) + "," + std::to_string(menu->y) + " " +
                              std::to_string(menu->width) + "x" + std::to_string(menu->height) + ", work area ends at " +
                              std::to_string(area->y + area->height);
    EXPECT_EQ(menu->y + menu->height, area->y + area->height) << where;
    EXPECT_TRUE(menu->x <= x && x < menu->x + menu->width) << "the point is not above the menu: " << where;
    ASSERT_EQ(runProgram({"xdotool", "key", "Escape"}).size(), 0u);
    ASSERT_TRUE(testing_support::waitUntil([] { return !visiblePelagoWindow(200); }, 5s)) << "Escape left the menu open";
  }
}

}  // namespace
