// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Tray/PelagoIcon.h"
#include "Pelago/Menu/StatusMenu.h"

#include "AppTestSupport.h"
#include "TestPictures.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using pelago::StatusMenu;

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

// The icon's clicks while the menu is open: through the tray item (a StatusNotifierItem's Activate) and
// as presses that the open menu holds (an XEmbed icon under the menu's pointer grab).
TEST(StatusMenuTest, AnotherClickOnTheIconClosesTheMenuButADoubleClicksSecondLeavesItOpen) {
  testing_support::application();
  StatusMenu menu;
  menu.addAction(QStringLiteral("Quit"));
  const QRect icon(100, 0, 22, 22);
  const auto pressOnIcon = [&] {
    const QPoint global = icon.center();
    QMouseEvent press(QEvent::MouseButtonPress, menu.mapFromGlobal(global), global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&menu, &press);
  };
  const auto afterADoubleClick = [] { app_testing::pumpFor(std::chrono::milliseconds(QApplication::doubleClickInterval() + 50)); };
  for (const bool throughTheTray : {true, false}) {
    SCOPED_TRACE(throughTheTray ? "through the tray" : "pressed on the icon");
    const auto clickAgain = [&] { throughTheTray ? menu.iconActivated(icon, QString()) : pressOnIcon(); };
    menu.iconActivated(icon, QString());
    ASSERT_TRUE(app_testing::pumpUntil([&] { return menu.isVisible(); }));
    clickAgain();  // the second click of a double click
    app_testing::pumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(menu.isVisible()) << "a double click closed the menu";
    afterADoubleClick();
    clickAgain();
    EXPECT_TRUE(app_testing::pumpUntil([&] { return !menu.isVisible(); })) << "a second click left the menu open";
    // And nothing opens it again by itself.
    app_testing::pumpFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(menu.isVisible());
    afterADoubleClick();
  }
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
