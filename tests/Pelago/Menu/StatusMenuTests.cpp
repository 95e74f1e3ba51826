#include "Pelago/Tray/PelagoIcon.h"
#include "Pelago/Menu/StatusMenu.h"

#include "AppTestSupport.h"
#include "TestPictures.h"

#include <QAction>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using testing_support::CaseName;
using pelago::StatusMenu;

struct PlacementCase {
  const char* name;
  QRect icon;
  QSize menu;
  QRect available;
  QPoint expected;
};

class MenuPlacementTest : public testing::TestWithParam<PlacementCase> {};

TEST_P(MenuPlacementTest, OpensBesideTheIconInsideTheScreen) {
  const PlacementCase& placement = GetParam();
  EXPECT_EQ(StatusMenu::position(placement.icon, placement.menu, placement.available), placement.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Trays, MenuPlacementTest,
    testing::Values(
        // A top panel: below the icon, its left edge pulled in so that the menu ends at the screen's edge.
        PlacementCase{"TopRight", {1257, 1, 22, 22}, {401, 384}, {0, 0, 1280, 800}, {879, 23}},
        PlacementCase{"TopLeft", {0, 1, 22, 22}, {401, 384}, {0, 0, 1280, 800}, {0, 23}},
        // A bottom panel: above the icon.
        PlacementCase{"Bottom", {600, 776, 22, 22}, {401, 384}, {0, 0, 1280, 800}, {600, 392}},
        // Too tall for either side: as far down as it fits.
        PlacementCase{"TallerThanEitherSide", {10, 300, 22, 22}, {200, 700}, {0, 0, 1280, 800}, {10, 100}},
        // A second screen to the right of the first.
        PlacementCase{"SecondScreen", {3170, 0, 22, 22}, {401, 384}, {1280, 0, 1920, 1080}, {2799, 22}}),
    CaseName());

TEST(StatusMenuTest, ActsOnItsShortcutsWhileOpen) {
  testing_support::application();
  StatusMenu menu;
  QAction* other = menu.addAction(QStringLiteral("Other"));
  QAction* quit = menu.addAction(QStringLiteral("Quit"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  QSignalSpy otherSpy(other, &QAction::triggered);
  QSignalSpy quitSpy(quit, &QAction::triggered);
  menu.popUpAt(QRect(100, 0, 22, 22));
  ASSERT_TRUE(app_testing::pumpUntil([&] { return menu.isVisible(); }));

  QTest::keyClick(&menu, Qt::Key_Q);  // without Control: not the shortcut
  EXPECT_EQ(quitSpy.count(), 0);
  QTest::keyClick(&menu, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quitSpy.count(), 1);
  EXPECT_EQ(otherSpy.count(), 0);
  EXPECT_FALSE(menu.isVisible());
}

TEST(StatusMenuTest, ADisabledActionIsNotTriggeredByItsShortcut) {
  testing_support::application();
  StatusMenu menu;
  QAction* quit = menu.addAction(QStringLiteral("Quit"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setEnabled(false);
  QSignalSpy quitSpy(quit, &QAction::triggered);
  menu.popUpAt(QRect());
  ASSERT_TRUE(app_testing::pumpUntil([&] { return menu.isVisible(); }));
  QTest::keyClick(&menu, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quitSpy.count(), 0);
  menu.hide();
}

QImage rendering(const QIcon& icon, int pixels) { return icon.pixmap(QSize(pixels, pixels)).toImage(); }

// A point of the 44-unit design space (y downwards) at `pixels` per side.
QColor at(const QImage& image, qreal x, qreal y) {
  const qreal scale = image.width() / pelago::PelagoIcon::designSize;
  return image.pixelColor(static_cast<int>(x * scale), static_cast<int>(y * scale));
}

// Antialiasing leaves a pixel that the shape covers almost wholly a few steps off its colour.
bool near(QColor actual, QColor expected) { return testing_support::colorsNear(actual, expected, 16); }

TEST(PelagoIconTest, DrawsTheFrameAndTheUpperRightSquareAtEverySize) {
  testing_support::application();
  const QIcon icon = pelago::PelagoIcon::make();
  EXPECT_TRUE(icon.isMask());
  const QList<QSize> sizes = icon.availableSizes();
  for (const int pixels : pelago::PelagoIcon::renderedSizes) {
    SCOPED_TRACE(pixels);
    EXPECT_TRUE(sizes.contains(QSize(pixels, pixels)));
    const QImage image = rendering(icon, pixels);
    ASSERT_EQ(image.size(), QSize(pixels, pixels));
    EXPECT_TRUE(near(at(image, 5, 22), pelago::PelagoIcon::glyphColor)) << "the frame's left side";
    EXPECT_TRUE(near(at(image, 28.5, 16.5), pelago::PelagoIcon::glyphColor)) << "the square, upper right";
    EXPECT_LT(at(image, 1.5, 22).lightness(), 60) << "the rim outside the frame";
    EXPECT_GT(at(image, 1.5, 22).alpha(), 150) << "the rim outside the frame";
    EXPECT_EQ(at(image, 28.5, 27.5).alpha(), 0) << "nothing lower right";
    EXPECT_EQ(at(image, 15, 16.5).alpha(), 0) << "nothing upper left";
    EXPECT_EQ(at(image, 1, 1).alpha(), 0) << "nothing outside the frame";
  }
}

// No tray says what colour its panel is: the icon has to read on the darkest and on the lightest.
TEST(PelagoIconTest, ReadsOnBlackAndOnWhitePanels) {
  testing_support::application();
  const QIcon icon = pelago::PelagoIcon::make();
  for (const int pixels : pelago::PelagoIcon::renderedSizes) {
    SCOPED_TRACE(pixels);
    const QImage image = rendering(icon, pixels);
    EXPECT_GT(testing_support::shareContrastingWith(image, Qt::black), 0.3);
    EXPECT_GT(testing_support::shareContrastingWith(image, Qt::white), 0.3);
  }
}

}  // namespace
