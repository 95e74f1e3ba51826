// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of where the tray menu opens (MenuPlacement) and what MenuAnchor reads from the session.
#include "Pelago/Menu/MenuAnchor.h"
#include "Pelago/Menu/MenuPlacement.h"

#include "AppTestSupport.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScreen>

#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>

namespace {

namespace placement = pelago::MenuPlacement;
using pelago::MenuAnchor;
using testing_support::CaseName;

const QRect screen1440{0, 0, 1440, 900};
const QSize menuSize{401, 384};

struct PositionCase {
  const char* name;
  QRect anchor;
  QSize menu;
  QRect usable;
  QPoint expected;
  bool roomBesideTheIcon = true;
};

class MenuPositionTest : public testing::TestWithParam<PositionCase> {};

TEST_P(MenuPositionTest, OpensBesideTheAnchorClearOfThePanelInsideTheUsableArea) {
  const PositionCase& c = GetParam();
  const QPoint at = placement::position(c.anchor, c.menu, c.usable);
  EXPECT_EQ(at, c.expected);
  const QRect menu(at, c.menu);
  if (c.menu.height() <= c.usable.height() && c.menu.width() <= c.usable.width()) {
    EXPECT_TRUE(c.usable.contains(menu)) << "inside the usable area";
    EXPECT_TRUE(!c.roomBesideTheIcon || !menu.intersects(c.anchor)) << "clear of the icon";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Panels, MenuPositionTest,
    testing::Values(
        // Panels that reserve no space (trayer without a strut): below the icon, pulled in to end at
        // the screen's edge; above it at the bottom; as far down as it fits when neither side has room.
        PositionCase{"NoStrutTopRight", {1257, 1, 22, 22}, menuSize, {0, 0, 1280, 800}, {879, 23}},
        PositionCase{"NoStrutTopLeft", {0, 1, 22, 22}, menuSize, {0, 0, 1280, 800}, {0, 23}},
        PositionCase{"NoStrutBottom", {600, 776, 22, 22}, menuSize, {0, 0, 1280, 800}, {600, 392}},
        PositionCase{"TallerThanEitherSide", {10, 300, 22, 22}, {200, 700}, {0, 0, 1280, 800}, {10, 100}, false},
        PositionCase{"SecondScreen", {3170, 0, 22, 22}, menuSize, {1280, 0, 1920, 1080}, {2799, 22}},
        // swaybar names the click's point, 12 down a 23 px bar: the menu starts below the bar.
        PositionCase{"HostPointInATopBar", {1257, 12, 1, 1}, menuSize, {0, 23, 1440, 877}, {1039, 23}},
        // An icon taller than the bar's zone: below the icon.
        PositionCase{"IconReachingPastTheBar", {1200, 0, 30, 30}, menuSize, {0, 23, 1440, 877}, {1039, 30}},
        // Plasma's bottom panel, 44 px: the point is in the panel, the menu ends at its top edge.
        PositionCase{"HostPointInABottomPanel", {700, 878, 1, 1}, menuSize, {0, 0, 1440, 856}, {700, 472}},
        PositionCase{"LeftPanel", {10, 500, 22, 22}, menuSize, {40, 0, 1400, 900}, {40, 500}},
        PositionCase{"RightPanelNearTheBottom", {1410, 850, 22, 22}, menuSize, {0, 0, 1400, 900}, {999, 516}},
        // A menu taller than the area beside a top bar starts at the bar's edge all the same.
        PositionCase{"TallerThanTheAreaBesideATopBar", {700, 10, 1, 1}, {300, 1000}, {0, 23, 1440, 877}, {700, 23}},
        // At 2x, coordinates are device independent: a 1440 x 900 point screen of 2880 x 1800 pixels
        // to the right of a 1x one, its bar 26 points deep.
        PositionCase{"SecondScreenAt2x", {2870, 13, 1, 1}, menuSize, {1440, 26, 1440, 874}, {2479, 26}}),
    CaseName());

TEST(MenuPlacement, APanelEdgeIsTheBandOutsideTheUsableAreaThatHoldsTheAnchor) {
  const QRect usable{40, 23, 1360, 833};  // panels on every side
  EXPECT_EQ(placement::panelEdge({700, 10, 1, 1}, usable), placement::PanelEdge::top);
  EXPECT_EQ(placement::panelEdge({700, 870, 1, 1}, usable), placement::PanelEdge::bottom);
  EXPECT_EQ(placement::panelEdge({5, 400, 1, 1}, usable), placement::PanelEdge::left);
  EXPECT_EQ(placement::panelEdge({1420, 400, 1, 1}, usable), placement::PanelEdge::right);
  EXPECT_EQ(placement::panelEdge({700, 400, 22, 22}, usable), placement::PanelEdge::none);
}

struct BesidePointCase {
  const char* name;
  QPoint point;
  QRect screen;
  std::optional<QRect> expected;
};

class UsableBesidePointTest : public testing::TestWithParam<BesidePointCase> {};

TEST_P(UsableBesidePointTest, APanelIsTakenToReachTwiceThePointsDepth) {
  EXPECT_EQ(placement::usableBesidePoint(GetParam().point, GetParam().screen), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Points, UsableBesidePointTest,
    testing::Values(BesidePointCase{"Top", {1257, 12}, screen1440, QRect(0, 25, 1440, 875)},
                    BesidePointCase{"Bottom", {700, 880}, screen1440, QRect(0, 0, 1440, 861)},
                    BesidePointCase{"Left", {3, 400}, screen1440, QRect(7, 0, 1433, 900)},
                    BesidePointCase{"Right", {1430, 400}, screen1440, QRect(0, 0, 1421, 900)},
                    BesidePointCase{"OnASecondScreen", {1700, 10}, {1440, 0, 1440, 900}, QRect(1440, 21, 1440, 879)},
                    BesidePointCase{"FarFromEveryEdge", {700, 400}, screen1440, std::nullopt},
                    BesidePointCase{"OffTheScreen", {-5, 400}, screen1440, std::nullopt}),
    CaseName());

TEST(MenuPlacement, TheIconOfAHostWithoutAScreenPointIsAtThePanelsTrayEnd) {
  // Across the panel's depth at its right end (top, bottom) or bottom end (left, right).
  EXPECT_EQ(placement::panelEnd(screen1440, {0, 26, 1440, 874}), QRect(1439, 0, 1, 26));
  EXPECT_EQ(placement::panelEnd(screen1440, {0, 0, 1440, 856}), QRect(1439, 856, 1, 44));
  EXPECT_EQ(placement::panelEnd(screen1440, {48, 0, 1392, 900}), QRect(0, 899, 48, 1));
  EXPECT_EQ(placement::panelEnd(screen1440, {0, 0, 1392, 900}), QRect(1392, 899, 48, 1));
  EXPECT_EQ(placement::panelEnd(screen1440, screen1440), QRect(1439, 0, 1, 1));
  // And the menu for it opens at that end beside the panel.
  EXPECT_EQ(placement::position(placement::panelEnd(screen1440, {0, 26, 1440, 874}), menuSize, {0, 26, 1440, 874}),
            QPoint(1039, 26));
  EXPECT_EQ(placement::position(placement::panelEnd(screen1440, {0, 0, 1440, 856}), menuSize, {0, 0, 1440, 856}),
            QPoint(1039, 472));
}

TEST(MenuPlacement, AnOffsetInsideTheIconsWidgetLeadsBackFromThePointer) {
  // waybar's 1, 13 for a click at 1415, 13: the widget starts at 1414.
  EXPECT_EQ(placement::anchorFromOffset({1, 13}, {1415, 13}), QRect(1414, 0, 2, 14));
  EXPECT_EQ(placement::position(placement::anchorFromOffset({1, 13}, {1415, 13}), menuSize, {0, 26, 1440, 874}),
            QPoint(1039, 26));
}

TEST(MenuAnchor, OnlyWaybarNamesPointsInsideItsIconsWidget) {
  EXPECT_TRUE(MenuAnchor::namesWidgetRelativePoint(QStringLiteral("waybar"), {1, 13}));
  EXPECT_TRUE(MenuAnchor::namesWidgetRelativePoint(QStringLiteral("waybar"), {0, 0}));
  // Later waybars name the point on the screen.
  EXPECT_FALSE(MenuAnchor::namesWidgetRelativePoint(QStringLiteral("waybar"), {1415, 13}));
  EXPECT_FALSE(MenuAnchor::namesWidgetRelativePoint(QStringLiteral("waybar"), {-1, 13}));
  EXPECT_FALSE(MenuAnchor::namesWidgetRelativePoint(QStringLiteral("swaybar"), {1, 13}));
  EXPECT_FALSE(MenuAnchor::namesWidgetRelativePoint(QString(), {1, 13}));
}

TEST(MenuAnchor, SwaysUsableAreaIsTheVisibleWorkspaceOnTheScreen) {
  const QByteArray reply = R"([
    {"name": "1", "visible": false, "output": "HEADLESS-1", "rect": {"x": 0, "y": 0, "width": 1440, "height": 900}},
    {"name": "2", "visible": true, "output": "HEADLESS-1", "rect": {"x": 0, "y": 23, "width": 1440, "height": 877}},
    {"name": "3", "visible": true, "output": "HEADLESS-2", "rect": {"x": 1440, "y": 0, "width": 1440, "height": 874}}
  ])";
  EXPECT_EQ(MenuAnchor::usableFromSwayWorkspaces(reply, screen1440), QRect(0, 23, 1440, 877));
  EXPECT_EQ(MenuAnchor::usableFromSwayWorkspaces(reply, {1440, 0, 1440, 900}), QRect(1440, 0, 1440, 874));
  EXPECT_EQ(MenuAnchor::usableFromSwayWorkspaces(reply, {2880, 0, 1440, 900}), std::nullopt);
  EXPECT_EQ(MenuAnchor::usableFromSwayWorkspaces("not json", screen1440), std::nullopt);
}

}  // namespace

namespace anchor_testing {

// sway's IPC as MenuAnchor meets it: a local server at SWAYSOCK that answers GET_WORKSPACES with
// `workspaces`, in i3's framing (magic, payload length and type in host order), or never.
class FakeSway {
 public:
  explicit FakeSway(const QByteArray& workspaces, bool answers = true) {
    server_.listen(QString::fromStdString((folder_.path() / "sway-ipc.sock").string()));
    QObject::connect(&server_, &QLocalServer::newConnection, [this, workspaces, answers] {
      QLocalSocket* client = server_.nextPendingConnection();
      QObject::connect(client, &QLocalSocket::readyRead, [this, client, workspaces, answers] {
        request_ += client->readAll();
        if (!answers || request_.size() < 14) return;
        const quint32 header[] = {static_cast<quint32>(workspaces.size()), 1};
        client->write(QByteArray("i3-ipc") + QByteArray(reinterpret_cast<const char*>(header), sizeof header) + workspaces);
      });
    });
    socket_.emplace("SWAYSOCK", server_.fullServerName().toStdString());
  }

  // What the client asked: magic, length 0, type 1 (GET_WORKSPACES).
  const QByteArray& request() const { return request_; }

 private:
  testing_support::TempDir folder_;
  QLocalServer server_;
  QByteArray request_;
  std::optional<testing_support::ScopedEnvironment> socket_;
};

using namespace std::chrono_literals;

std::optional<MenuAnchor::Place> findPlace(MenuAnchor& anchor, const QRect& at) {
  std::optional<MenuAnchor::Place> found;
  anchor.find(at, QString(), [&](const MenuAnchor::Place& place) { found = place; });
  app_testing::pumpUntil([&] { return found.has_value(); }, 3s);
  return found;
}

}  // namespace anchor_testing

TEST(MenuAnchor, OnSwayTheUsableAreaIsTheWorkspaceItsIpcReports) {
  testing_support::application();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect workspace = screen.adjusted(0, 23, 0, 0);
  const QByteArray reply = QStringLiteral(R"([{"visible": true, "rect": {"x": %1, "y": %2, "width": %3, "height": %4}}])")
                               .arg(workspace.x()).arg(workspace.y()).arg(workspace.width()).arg(workspace.height())
                               .toUtf8();
  anchor_testing::FakeSway sway(reply);
  MenuAnchor anchor;
  const QRect icon(screen.right() - 30, 1, 22, 22);
  const auto place = anchor_testing::findPlace(anchor, icon);
  ASSERT_TRUE(place);
  EXPECT_EQ(place->anchor, icon);
  EXPECT_EQ(place->usable, workspace);
  const quint32 header[] = {0, 1};
  EXPECT_EQ(sway.request(), QByteArray("i3-ipc") + QByteArray(reinterpret_cast<const char*>(header), sizeof header));
}

TEST(MenuAnchor, ASwayThatDoesNotAnswerIsWaitedForOnlyBriefly) {
  testing_support::application();
  anchor_testing::FakeSway sway("[]", false);
  MenuAnchor anchor;
  QElapsedTimer waited;
  waited.start();
  const auto place = anchor_testing::findPlace(anchor, {100, 1, 22, 22});
  ASSERT_TRUE(place);
  EXPECT_FALSE(place->usable.isValid()) << "the screen's available area is used";
  EXPECT_LT(waited.elapsed(), MenuAnchor::ipcTimeoutMs + 1000);
}

TEST(MenuAnchor, SwaysSocketIsTheOneOfASwayThatStillRuns) {
  const testing_support::TempDir runtime;
  const QString folder = QString::fromStdString(runtime.path().string());
  EXPECT_EQ(MenuAnchor::swaySocketIn(folder), QString());
  const std::string uid = std::to_string(getuid());
  // A sway that has ended left its socket behind; another user's; and the one that runs (this process
  // stands in for it).
  testing_support::writeFile(runtime / ("sway-ipc." + uid + ".999999999.sock"), "");
  testing_support::writeFile(runtime / ("sway-ipc." + std::to_string(getuid() + 1) + "." + std::to_string(getpid()) + ".sock"), "");
  EXPECT_EQ(MenuAnchor::swaySocketIn(folder), QString());
  const std::string running = "sway-ipc." + uid + "." + std::to_string(getpid()) + ".sock";
  testing_support::writeFile(runtime / running, "");
  EXPECT_EQ(MenuAnchor::swaySocketIn(folder), QString::fromStdString((runtime / running).string()));
}
