// SPDX-License-Identifier: GPL-3.0-or-later
// SquareThumbnailView's drawing and ScreenshotThumbnailView's press, move, release and key handling,
// driven by synthetic window events on the offscreen platform at a pixel density of 2.
#include "PanelTestSupport.h"
#include "PelagoPanel/ScreenshotThumbnailView.h"
#include "TestSupport.h"

#include <QMenu>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <vector>

namespace {

using pelago::ScreenshotThumbnailView;
using pelago::SquareThumbnailView;
using pelago::ThumbnailDrag;
using panel_testing::near;

const QPoint viewOrigin{50, 50};

// A thumbnail view at viewOrigin in a shown window, with a file on disk and an image, recording
// its copies and the drags it asks for.
class ThumbnailViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing_support::application("2"); }

  void SetUp() override {
    testing_support::writeFile(file, "not really a picture");
    view->setGeometry(QRect(viewOrigin, QSize(46, 46)));
    view->setImage(panel_testing::bandedImage());
    view->setFileURL(file);
    view->onCopy = [this](const std::filesystem::path& copied) { copies.push_back(copied); };
    view->setDragStarter([this](ScreenshotThumbnailView&, const ThumbnailDrag& drag) { drags.push_back(drag); });
    host.resize(200, 200);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  }

  QWindow* window() { return host.windowHandle(); }
  static QPoint inWindow(QPoint inView) { return viewOrigin + inView; }

  void press(QPoint inView, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mousePress(window(), button, modifiers, inWindow(inView));
  }
  void moveTo(QPoint inView) { QTest::mouseMove(window(), inWindow(inView)); }
  void release(QPoint inView, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseRelease(window(), button, {}, inWindow(inView));
  }

  testing_support::TempDir folder;
  const std::filesystem::path file = folder / "Screenshot 1.png";
  QWidget host;
  ScreenshotThumbnailView* view = new ScreenshotThumbnailView(&host);
  std::vector<std::filesystem::path> copies;
  std::vector<ThumbnailDrag> drags;
};

TEST_F(ThumbnailViewTest, TooltipAndAccessibleNameFollowTheFile) {
  EXPECT_EQ(view->toolTip(), QStringLiteral(u"Screenshot 1.png \u2014 Click to copy; drag to copy file"));
  EXPECT_EQ(view->accessibleName(), "Screenshot 1.png");
  view->setFileURL(std::nullopt);
  EXPECT_TRUE(view->toolTip().isEmpty());
  EXPECT_EQ(view->accessibleName(), "No screenshot");
  EXPECT_TRUE(ScreenshotThumbnailView().accessibleName().isEmpty());
}

struct PointerCase {
  const char* name;
  QPoint pressAt;  // in the view
  QPoint moveBy;
  int copies;
  int drags;
};

class PointerTrackingTest : public ThumbnailViewTest, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(PointerTrackingTest, ClickOrDragByDistance) {
  const PointerCase& c = GetParam();
  press(c.pressAt);
  moveTo(c.pressAt + c.moveBy);
  release(c.pressAt + c.moveBy);
  EXPECT_EQ(copies.size(), static_cast<std::size_t>(c.copies));
  EXPECT_EQ(drags.size(), static_cast<std::size_t>(c.drags));
  for (const auto& copied : copies) EXPECT_EQ(copied, file);
  for (const auto& drag : drags) EXPECT_EQ(drag.file, file);
}

INSTANTIATE_TEST_SUITE_P(
    Distances, PointerTrackingTest,
    ::testing::Values(PointerCase{"Still", {23, 23}, {0, 0}, 1, 0},
                      PointerCase{"ThreePointsInside", {23, 23}, {3, 0}, 1, 0},
                      PointerCase{"FourPointsLeavingTheView", {42, 23}, {4, 0}, 0, 0},
                      PointerCase{"FourPointsUpwardsOutOfTheView", {23, 2}, {0, -4}, 0, 0},
                      PointerCase{"ExactlyFivePoints", {20, 20}, {3, 4}, 0, 1},
                      PointerCase{"FarOutside", {23, 23}, {60, 0}, 0, 1}),
    testing_support::CaseName());

TEST_F(ThumbnailViewTest, DragStartsAtTheThresholdEventOnlyOnce) {
  press({20, 20});
  moveTo({22, 22});
  EXPECT_TRUE(drags.empty());
  moveTo({23, 24});  // (3, 4) from the press
  ASSERT_EQ(drags.size(), 1u);
  moveTo({40, 40});
  release({23, 24});
  EXPECT_EQ(drags.size(), 1u);
  EXPECT_TRUE(copies.empty());
}

struct IgnoredPressCase {
  const char* name;
  Qt::MouseButton button;
  Qt::KeyboardModifiers modifiers;
  bool withFile;
};

class IgnoredPressTest : public ThumbnailViewTest, public ::testing::WithParamInterface<IgnoredPressCase> {};

TEST_P(IgnoredPressTest, NeitherCopiesNorDrags) {
  const IgnoredPressCase& c = GetParam();
  if (!c.withFile) view->setFileURL(std::nullopt);
  press({23, 23}, c.button, c.modifiers);
  release({23, 23}, c.button);
  press({23, 23}, c.button, c.modifiers);
  moveTo({40, 40});
  release({40, 40}, c.button);
  EXPECT_TRUE(copies.empty());
  EXPECT_TRUE(drags.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Presses, IgnoredPressTest,
    ::testing::Values(IgnoredPressCase{"ControlClick", Qt::LeftButton, Qt::ControlModifier, true},
                      IgnoredPressCase{"RightButton", Qt::RightButton, {}, true},
                      IgnoredPressCase{"MiddleButton", Qt::MiddleButton, {}, true},
                      IgnoredPressCase{"NoFile", Qt::LeftButton, {}, false}),
    testing_support::CaseName());

struct DragPreconditionCase {
  const char* name;
  bool withImage;
  bool fileExists;
  int drags;
};

class DragPreconditionTest : public ThumbnailViewTest,
                             public ::testing::WithParamInterface<DragPreconditionCase> {};

// Whatever the image and the file, a click copies; only a file on disk with an image drags.
TEST_P(DragPreconditionTest, ClickCopiesDragNeedsImageAndFile) {
  const DragPreconditionCase& c = GetParam();
  if (!c.withImage) view->setImage(QImage());
  if (!c.fileExists) std::filesystem::remove(file);
  press({23, 23});
  release({23, 23});
  EXPECT_EQ(copies, std::vector<std::filesystem::path>{file});
  press({23, 23});
  moveTo({40, 23});
  release({40, 23});
  EXPECT_EQ(drags.size(), static_cast<std::size_t>(c.drags));
  EXPECT_EQ(copies.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Views, DragPreconditionTest,
                         ::testing::Values(DragPreconditionCase{"ImageAndFile", true, true, 1},
                                           DragPreconditionCase{"NoImage", false, true, 0},
                                           DragPreconditionCase{"FileDeleted", true, false, 0}),
                         testing_support::CaseName());

// A 200 x 100 picture in a 46 x 46 view: the drag image is the whole picture fitted, 46 x 23 points
// (92 x 46 pixels at density 2), placed where it sits in the view relative to the pointer.
TEST_F(ThumbnailViewTest, DragImageIsTheFittedPictureAtScreenDensity) {
  ASSERT_EQ(view->devicePixelRatioF(), 2.0);
  press({23, 23});
  moveTo({28, 23});
  ASSERT_EQ(drags.size(), 1u);
  const QPixmap& pixmap = drags[0].image;
  EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(46, 23));
  EXPECT_EQ(pixmap.size(), QSize(92, 46));
  EXPECT_EQ(drags[0].hotSpot, QPoint(28, 12));  // the frame's top-left is (0, 11.5)
  const QImage pixels = pixmap.toImage();
  EXPECT_TRUE(near(pixels.pixelColor(46, 20), Qt::green));  // the band is in full, mid-width
  EXPECT_TRUE(near(pixels.pixelColor(10, 20), Qt::black));
  EXPECT_TRUE(near(pixels.pixelColor(80, 20), Qt::black));
  EXPECT_TRUE(near(pixels.pixelColor(46, 44), Qt::red));
}

QImage renderAtDensity2(QWidget& widget) {
  QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  return image;
}

// The same picture is drawn aspect-filled, 92 x 46 points centred (x from -23 to 69), so its green
// band (x 75 to 125 of the picture) spans points 11.5 to 34.5 and its red band (y 90 to 100) points
// 41.4 to 46; the corners are cut by the rounded square.
TEST_F(ThumbnailViewTest, DrawsThePictureAspectFilledInARoundedSquare) {
  const QImage drawn = renderAtDensity2(*view);
  const auto at = [&](double x, double y) { return drawn.pixelColor(int(x * 2), int(y * 2)); };
  EXPECT_TRUE(near(at(10, 20), Qt::black));
  EXPECT_TRUE(near(at(13, 20), Qt::green));
  EXPECT_TRUE(near(at(33, 20), Qt::green));
  EXPECT_TRUE(near(at(36, 20), Qt::black));
  EXPECT_TRUE(near(at(1, 20), Qt::black));   // the picture reaches both sides
  EXPECT_TRUE(near(at(45, 20), Qt::black));
  EXPECT_TRUE(near(at(23, 0.5), Qt::green));  // and the top and bottom
  EXPECT_TRUE(near(at(23, 40), Qt::green));
  EXPECT_TRUE(near(at(23, 45), Qt::red));
  EXPECT_EQ(at(0, 0).alpha(), 0);
  EXPECT_EQ(at(45.5, 45.5).alpha(), 0);
}

TEST_F(ThumbnailViewTest, AnImageWithoutWidthDrawsNothing) {
  view->setImage(QImage(0, 100, QImage::Format_ARGB32));
  const QImage drawn = renderAtDensity2(*view);
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) ASSERT_EQ(drawn.pixelColor(x, y).alpha(), 0) << x << "," << y;
  }
}

// Inside an open menu: the view is the content of a widget action, as in the tray menu.
class ThumbnailInMenuTest : public ThumbnailViewTest {
 protected:
  void SetUp() override {
    ThumbnailViewTest::SetUp();
    host.hide();
    auto* content = new QWidget;
    content->setFixedSize(200, 120);
    view->setParent(content);
    view->setGeometry(QRect(viewOrigin, QSize(46, 46)));
    auto* action = new QWidgetAction(&menu);
    action->setDefaultWidget(content);
    menu.addAction(action);
    QObject::connect(menu.addAction(QStringLiteral("&Quit")), &QAction::triggered, [this] { ++quits; });
    menu.popup(QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  }

  QPoint inMenu(QPoint inView) const { return view->mapTo(&menu, inView); }
  void pressInMenu(QPoint inView) { QTest::mousePress(menu.windowHandle(), Qt::LeftButton, {}, inMenu(inView)); }
  void moveInMenu(QPoint inView) { QTest::mouseMove(menu.windowHandle(), inMenu(inView)); }
  void releaseInMenu(QPoint inView) {
    QTest::mouseRelease(menu.windowHandle(), Qt::LeftButton, {}, inMenu(inView));
  }

  QMenu menu;
  int quits = 0;
};

TEST_F(ThumbnailInMenuTest, EscapeWhileTheButtonIsDownClosesTheMenuWithoutCopying) {
  pressInMenu({23, 23});
  QTest::keyClick(menu.windowHandle(), Qt::Key_Escape);
  EXPECT_FALSE(menu.isVisible());
  releaseInMenu({23, 23});
  EXPECT_TRUE(copies.empty());
  EXPECT_TRUE(drags.empty());
}

// "q" would trigger the menu's "&Quit" were the key not taken while the button is down.
TEST_F(ThumbnailInMenuTest, OtherKeysAreSwallowedAndTrackingGoesOn) {
  pressInMenu({23, 23});
  QTest::keyClick(menu.windowHandle(), Qt::Key_Q);
  QTest::keyClick(menu.windowHandle(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(menu.isVisible());
  releaseInMenu({23, 23});
  EXPECT_EQ(copies, std::vector<std::filesystem::path>{file});
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(menu.isVisible());  // closing after a copy is the copy handler's business
}

TEST_F(ThumbnailInMenuTest, ADragClosesTheMenu) {
  pressInMenu({23, 23});
  moveInMenu({23, 30});
  EXPECT_EQ(drags.size(), 1u);
  EXPECT_FALSE(menu.isVisible());
  EXPECT_TRUE(copies.empty());
}

}  // namespace
