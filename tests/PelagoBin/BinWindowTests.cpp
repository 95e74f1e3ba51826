// SPDX-License-Identifier: GPL-3.0-or-later
// The Bin's window: its settings and views, the flow layout, the placement of expand, reflow on
// resize, the continuous size slider, closing, and a rendering of the whole panel.
#include "BinTestSupport.h"

#include "PelagoBin/BinItem.h"
#include "PelagoPanel/Contrast.h"
#include "PelagoPanel/ToolTipLabel.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gmock/gmock.h>

namespace {

using bin_testing::BinTest;
using pelago::BinFlowLayout;
using pelago::BinPanel;

struct FrameCase {
  const char* name;
  qreal side;
  qreal width;
  int item;
  QRectF expected;
};

class FlowLayoutTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FlowLayoutTest, RowsOfCellsWrapInsideTheInsets) {
  BinFlowLayout layout;
  layout.setItemSize({GetParam().side, GetParam().side});
  EXPECT_EQ(layout.frame(GetParam().item, GetParam().width), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlowLayoutTest,
    ::testing::Values(FrameCase{"First", 96, 448, 0, {14, 14, 96, 96}},
                      FrameCase{"SecondKeepsTheSpacing", 96, 448, 1, {120, 14, 96, 96}},
                      FrameCase{"FourFitAtTheStartWidth", 96, 448, 3, {332, 14, 96, 96}},
                      FrameCase{"TheFifthWraps", 96, 448, 4, {14, 120, 96, 96}},
                      FrameCase{"TwoFitAtTheNarrowestWidth", 96, 300, 2, {14, 120, 96, 96}},
                      FrameCase{"FractionalSides", 150.5, 448, 1, {174.5, 14, 150.5, 150.5}},
                      FrameCase{"OneAtLeastWhenNoneFits", 256, 200, 1, {14, 280, 256, 256}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(FlowLayout, ContentHeightHoldsTheRowsAndBothInsets) {
  BinFlowLayout layout;
  EXPECT_EQ(layout.contentHeight(0, 448), 0);
  EXPECT_EQ(layout.contentHeight(4, 448), 14 + 96 + 14);
  EXPECT_EQ(layout.contentHeight(5, 448), 14 + 96 + 10 + 96 + 14);
}

struct PlacementCase {
  const char* name;
  QRect available;
  QSize frameSize;
  QRect icon;
  QPoint expected;
};

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, TheTopRightCornerSitsTenPointsFromTheTopAndRightEdgesClearOfTheIcon) {
  const PlacementCase& c = GetParam();
  const QPoint topLeft = BinPanel::topLeftFor(c.available, c.frameSize, c.icon);
  EXPECT_EQ(topLeft, c.expected);
  if (c.icon.isValid() && c.available.isValid()) {
    EXPECT_FALSE(QRect(topLeft, c.frameSize).intersects(c.icon)) << "the frame covers the icon";
    EXPECT_TRUE(c.available.contains(QRect(topLeft, c.frameSize))) << "the frame leaves the work area";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Screens, PlacementTest,
    ::testing::Values(PlacementCase{"BelowAMenuBar", {0, 25, 1440, 875}, {448, 390}, {}, {982, 35}},
                      PlacementCase{"ASecondScreenToTheRight", {1440, 0, 1920, 1080}, {500, 390}, {}, {2850, 10}},
                      PlacementCase{"NoScreen", {}, {448, 390}, {}, {-458, 10}},
                      // An icon that the corner leaves alone.
                      PlacementCase{"IconAtTheBottom", {0, 0, 1280, 800}, {450, 390}, {1257, 777, 22, 22}, {820, 10}},
                      // trayer without a strut, at the top right: the frame goes below the icon.
                      PlacementCase{"IconUnderTheCorner", {0, 0, 1280, 800}, {450, 390}, {1257, 1, 22, 22}, {820, 33}},
                      // An icon farther down the right edge (a side panel without a strut): to its left.
                      PlacementCase{"IconDownTheRightEdge", {0, 0, 1280, 800}, {450, 390}, {1257, 300, 22, 22}, {797, 10}},
                      // No room below the icon: to its left.
                      PlacementCase{"NoRoomBelow", {0, 0, 1280, 420}, {450, 390}, {1257, 1, 22, 22}, {797, 10}},
                      // The point a StatusNotifierItem host named, in a bar the work area does not tell.
                      PlacementCase{"HostPoint", {0, 0, 1440, 900}, {450, 390}, {1257, 12, 1, 1}, {980, 23}},
                      // At 2x the same in points: a 2880 x 1800 pixel screen of 1440 x 900 points.
                      PlacementCase{"IconUnderTheCornerAt2x", {0, 0, 1440, 900}, {450, 390}, {1418, 1, 11, 11}, {980, 22}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct PanelFramesCase {
  const char* name;
  QSize size;
  bool titleInFrame;
  BinPanel::Frames expected;
};

class PanelFramesTest : public ::testing::TestWithParam<PanelFramesCase> {};

// Laid out for the frame the window gets: nothing is kept free for a title bar inside the panel, and
// under a title bar that shows the title there is no heading, and no band at the top for the count
// alone.
TEST_P(PanelFramesTest, ViewsKeepTheirCornersAndTheGridStretches) {
  const BinPanel::Frames frames = BinPanel::framesFor(GetParam().size, GetParam().titleInFrame);
  EXPECT_EQ(frames.heading, GetParam().expected.heading);
  EXPECT_EQ(frames.count, GetParam().expected.count);
  EXPECT_EQ(frames.grid, GetParam().expected.grid);
  EXPECT_EQ(frames.thumbnailSize, GetParam().expected.thumbnailSize);
  EXPECT_EQ(frames.empty, GetParam().expected.empty);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PanelFramesTest,
    ::testing::Values(PanelFramesCase{"Start",
                                      {448, 368},
                                      false,
                                      {{16, 10, 80, 18}, {384, 10, 48, 18}, {0, 36, 448, 296}, {312, 340, 120, 20},
                                       {24, 174, 400, 20}}},
                      PanelFramesCase{"StartUnderATitleBarThatShowsTheTitle",
                                      {448, 368},
                                      true,
                                      {{}, {16, 340, 288, 20}, {0, 0, 448, 332}, {312, 340, 120, 20},
                                       {24, 155, 400, 20}}},
                      PanelFramesCase{"Larger",
                                      {600, 716},
                                      false,
                                      {{16, 10, 80, 18}, {536, 10, 48, 18}, {0, 36, 600, 644}, {464, 688, 120, 20},
                                       {24, 348, 552, 20}}},
                      PanelFramesCase{"Smallest",
                                      {300, 350},
                                      false,
                                      {{16, 10, 80, 18}, {236, 10, 48, 18}, {0, 36, 300, 278}, {164, 322, 120, 20},
                                       {24, 165, 252, 20}}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

using BinWindowTest = BinTest;

TEST_F(BinWindowTest, AFloatingToolWindowThatStartsHiddenWithItsViews) {
  EXPECT_FALSE(panel().isVisible());
  EXPECT_EQ(panel().windowTitle(), "Bin");
  EXPECT_TRUE(panel().windowFlags().testFlag(Qt::Tool));
  EXPECT_TRUE(panel().windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(panel().testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(panel().size(), QSize(448, 368));
  EXPECT_EQ(panel().minimumSize(), QSize(300, 350));

  EXPECT_EQ(panel().count().text(), "0");
  EXPECT_EQ(panel().count().accessibleName(), "Bin item count: 0");
  EXPECT_EQ(grid().accessibleName(), "Bin images");
  EXPECT_EQ(grid().horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_FALSE(grid().acceptDrops());
  EXPECT_EQ(panel().thumbnailSize().accessibleName(), "Thumbnail size");
  EXPECT_EQ(panel().thumbnailSide(), 96);
  EXPECT_EQ(panel().empty().text(), "New screenshots appear here.");
  EXPECT_FALSE(panel().empty().isHidden());
  const auto labels = panel().findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) { return label->text() == "BIN"; }));

  // Captures fill the grid and the count before the panel was ever shown.
  receivePictures(2);
  EXPECT_FALSE(panel().isVisible());
  EXPECT_EQ(panel().count().text(), "2");
  EXPECT_TRUE(panel().empty().isHidden());
}

TEST_F(BinWindowTest, ExpandShowsThePanelInTheScreensTopRightCornerWithTheGridFocused) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  bin->expand(screen);
  ASSERT_TRUE(panel().isVisible());
  const QPoint corner = BinPanel::topLeftFor(screen->availableGeometry(), panel().frameGeometry().size());
  EXPECT_EQ(panel().frameGeometry().topLeft(), corner);
  EXPECT_TRUE(testing_support::waitUntil([&] {
    QApplication::processEvents();
    return QApplication::focusWidget() == &grid();
  }));

  // Moved elsewhere and expanded again (also without a screen: the primary one): back in the corner.
  panel().move(40, 60);
  bin->expand(nullptr);
  EXPECT_EQ(panel().frameGeometry().topLeft(), corner);
}

TEST_F(BinWindowTest, ClosingHidesThePanelAndKeepsContentSizeSliderAndSelection) {
  bin->expand(nullptr);
  receivePictures(3);
  selectRows({0, 2});
  panel().thumbnailSize().setValue(180 * BinPanel::sliderStepsPerPoint);
  panel().resize(520, 400);
  QApplication::processEvents();

  ASSERT_TRUE(panel().close());
  EXPECT_FALSE(panel().isVisible());
  bin->expand(nullptr);
  EXPECT_TRUE(panel().isVisible());
  EXPECT_EQ(bin->rowCount(), 3);
  EXPECT_EQ(selectedRows(), (std::vector{0, 2}));
  EXPECT_EQ(panel().thumbnailSide(), 180);
  EXPECT_EQ(grid().itemSize(), QSizeF(180, 180));
  EXPECT_EQ(panel().size(), QSize(520, 400));
}

TEST_F(BinWindowTest, ResizingThePanelReflowsTheGridAtOnceButNotBelowItsMinimum) {
  bin->expand(nullptr);
  receivePictures(5);
  EXPECT_EQ(grid().itemFrame(3).topLeft(), QPointF(332, 14));

  panel().resize(300, 350);
  EXPECT_EQ(grid().geometry(), QRect(0, 36, 300, 278));
  EXPECT_EQ(grid().itemFrame(2).topLeft(), QPointF(14, 120));
  EXPECT_EQ(grid().itemFrame(3).topLeft(), QPointF(120, 120));

  panel().resize(200, 200);
  EXPECT_EQ(panel().size(), QSize(300, 350));
}

TEST_F(BinWindowTest, TheSliderResizesTheCellsWhileItMovesAndThePictureKeepsItsMargin) {
  bin->expand(nullptr);
  bin->receive(picture("red.png", Qt::red));
  settle();
  QSlider& slider = panel().thumbnailSize();
  EXPECT_EQ(slider.minimum(), 96 * BinPanel::sliderStepsPerPoint);
  EXPECT_EQ(slider.maximum(), 256 * BinPanel::sliderStepsPerPoint);

  slider.setSliderDown(true);  // the knob is being dragged
  for (const qreal side : {120.25, 200.5, 256.0}) {
    slider.setSliderPosition(static_cast<int>(side * BinPanel::sliderStepsPerPoint));
    EXPECT_EQ(grid().itemSize(), QSizeF(side, side)) << side;
    const QRectF cell = grid().itemFrame(0);
    EXPECT_EQ(pelago::BinItem::thumbnailRect(cell), cell.adjusted(6, 6, -6, -6));

    const QImage drawn = viewport().grab().toImage();
    const QColor margin = drawn.pixelColor(QPointF(cell.left() + 3, cell.center().y()).toPoint());
    EXPECT_FALSE(bin_testing::near(margin, Qt::red, 60)) << "margin left at " << side;
    EXPECT_TRUE(bin_testing::near(drawn.pixelColor(QPointF(cell.left() + 8, cell.center().y()).toPoint()), Qt::red))
        << side;
    EXPECT_TRUE(bin_testing::near(drawn.pixelColor(QPointF(cell.right() - 8, cell.center().y()).toPoint()), Qt::red))
        << side;
    EXPECT_FALSE(bin_testing::near(drawn.pixelColor(QPointF(cell.right() - 3, cell.bottom() - 3).toPoint()), Qt::red, 60))
        << "margin bottom right at " << side;
  }
  slider.setSliderDown(false);
}

TEST_F(BinWindowTest, ARenderingShowsTheDarkPanelTheGridAndTheSelectionTint) {
  bin->expand(nullptr);
  const QColor colors[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta};
  for (int i = 0; i < 5; ++i) bin->receive(picture("shot" + std::to_string(i) + ".png", colors[i]));
  settle();
  selectRows({1});  // the yellow picture
  QApplication::processEvents();

  const QImage rendered = panel().grab().toImage();
  if (const char* build = std::getenv("PELAGO_BINARY_DIR")) {
    const auto artifacts = std::filesystem::path(build) / "artifacts";
    std::filesystem::create_directories(artifacts);
    rendered.save(QString::fromStdString((artifacts / "bin-panel.png").string()));
  }
  ASSERT_EQ(rendered.size(), QSize(448, 368) * panel().devicePixelRatioF());

  // The dark translucent panel where nothing else is drawn, also behind the empty rows of the grid.
  const QColor background = BinPanel::backgroundColor();
  EXPECT_TRUE(bin_testing::near(rendered.pixelColor(200, 10), background, 4));
  EXPECT_TRUE(bin_testing::near(rendered.pixelColor(200, 36 + 300), background, 4));
  EXPECT_LT(background.lightness(), 40);
  EXPECT_GT(background.alpha(), 200);
  EXPECT_LT(background.alpha(), 255);

  // Each cell shows its picture, newest first: magenta, yellow, blue, green in the first row.
  const QPoint grid(0, 36);
  for (int row = 0; row < 5; ++row) {
    const QPointF centre = this->grid().itemFrame(row).center() + grid;
    EXPECT_TRUE(bin_testing::near(rendered.pixelColor(centre.toPoint()), colors[4 - row], 8)) << row;
  }

  // The selected cell's 6-point margin carries the tint over the panel; the others' margins do not.
  const QColor tint = this->grid().palette().color(QPalette::Highlight);
  const auto marginOf = [&](int row) {
    const QRectF cell = this->grid().itemFrame(row).translated(grid);
    return rendered.pixelColor(QPointF(cell.left() + 3, cell.center().y()).toPoint());
  };
  const QColor selectedMargin = marginOf(1);
  const QColor plainMargin = marginOf(0);
  EXPECT_TRUE(bin_testing::near(plainMargin, background, 4));
  // Tint at 0.24 over the translucent background: compare the colour, not the coverage.
  const QColor blended = bin_testing::over(tint, 0.24 / (0.24 + static_cast<double>(background.alphaF()) * 0.76), background);
  EXPECT_TRUE(bin_testing::near(QColor(selectedMargin.rgb()), blended, 6))
      << selectedMargin.name(QColor::HexArgb).toStdString() << " vs " << blended.name().toStdString();
  EXPECT_GT(selectedMargin.alpha(), background.alpha());

  // Labels: the heading and the count at the top, no empty-state text.
  EXPECT_EQ(panel().count().text(), "5");
  EXPECT_TRUE(panel().empty().isHidden());
}

// The panel as drawn, laid over black where it is translucent.
QColor shown(const QImage& image, QPointF point) {
  return pelago::opaqueOver(image.pixelColor(point.toPoint()), Qt::black);
}

// A selected cell and the keyboard's place stand out from the panel by the contrast a state of a
// control needs (3:1), and the marker follows the arrows, also once Escape has cleared the selection.
TEST_F(BinWindowTest, TheSelectionAndTheKeyboardsPlaceStandOutFromThePanel) {
  receivePictures(3);
  settle();
  bin->expand(nullptr);
  ASSERT_TRUE(testing_support::waitUntil([&] {
    QApplication::processEvents();
    return grid().hasFocus();
  }));
  selectRows({1});
  grid().selectionModel()->setCurrentIndex(bin->index(2), QItemSelectionModel::NoUpdate);
  const QPointF origin = grid().geometry().topLeft();
  const auto cell = [&](int row) { return grid().itemFrame(row).translated(origin); };
  const qreal marker = pelago::BinItem::focusGap + pelago::BinItem::focusWidth / 2;
  const auto markerOf = [&](const QImage& drawn, int row) {
    return shown(drawn, {cell(row).left() - marker, cell(row).center().y()});
  };

  QImage drawn = panel().grab().toImage();
  const QColor background = shown(drawn, {cell(0).center().x(), cell(0).bottom() + 40});
  const QColor ring = shown(drawn, {cell(1).left() + 1, cell(1).center().y()});
  EXPECT_GE(pelago::contrastRatio(ring, background), 3.0) << ring.name().toStdString() << " on " << background.name().toStdString();
  EXPECT_GE(pelago::contrastRatio(markerOf(drawn, 2), background), 3.0);
  EXPECT_TRUE(bin_testing::near(markerOf(drawn, 1), background, 6)) << "only the current cell has the marker";

  QTest::keyClick(&grid(), Qt::Key_Escape);
  QTest::keyClick(&grid(), Qt::Key_Left);
  grid().selectionModel()->clearSelection();
  drawn = panel().grab().toImage();
  EXPECT_GE(pelago::contrastRatio(markerOf(drawn, 1), background), 3.0) << "the marker moved with the arrow";
  EXPECT_TRUE(bin_testing::near(markerOf(drawn, 2), background, 6));
  panel().hide();
}

TEST_F(BinWindowTest, TheSliderIsNamedAndStepsInWholeSizesFromTheKeyboard) {
  QSlider& slider = panel().thumbnailSize();
  EXPECT_EQ(slider.accessibleName(), "Thumbnail size");
  EXPECT_EQ(slider.toolTip(), "Thumbnail size");
  QTest::keyClick(&slider, Qt::Key_Right);
  EXPECT_EQ(panel().thumbnailSide(), 112);
  QTest::keyClick(&slider, Qt::Key_PageUp);
  EXPECT_EQ(panel().thumbnailSide(), 144);
  QTest::keyClick(&slider, Qt::Key_End);
  EXPECT_EQ(panel().thumbnailSide(), 256);
  EXPECT_EQ(grid().itemSize(), QSizeF(256, 256));
}

// The scroll bar lies over the grid: twelve cells, more than the start height holds, still fill the
// four columns of the start width (a bar beside the grid took a column's width, 106 points, from it).
TEST_F(BinWindowTest, TwelveCellsFillTheColumnsOfTheStartWidthAndTheScrollBarLiesOverTheGrid) {
  bin->expand(nullptr);
  receivePictures(12);
  settle();
  EXPECT_GT(grid().verticalScrollBar()->maximum(), 0) << "twelve do not fit: the grid scrolls";
  EXPECT_EQ(grid().viewport()->width(), grid().width());
  EXPECT_EQ(grid().columnCount(), 4);
  EXPECT_LE(grid().itemFrame(3).right(), grid().width() - BinFlowLayout::sectionInset);
  panel().hide();
}

// A cell names its file on hover, as the slider does its purpose, in the panel's dark colours.
TEST_F(BinWindowTest, CellsAndTheSliderShowTooltipsInThePanelsColours) {
  bin->expand(nullptr);
  const auto files = receivePictures(2);
  const QPoint cell = grid().itemFrame(0).center().toPoint();
  QHelpEvent help(QEvent::ToolTip, cell, viewport().mapToGlobal(cell));
  QApplication::sendEvent(&viewport(), &help);
  const pelago::ToolTipLabel& tip = panel().toolTip();
  ASSERT_TRUE(tip.isVisible());
  EXPECT_EQ(tip.text().toStdString(), files[1].filename().string());
  EXPECT_GE(tip.geometry().top(), viewport().mapToGlobal(QPoint(0, static_cast<int>(grid().itemFrame(0).bottom()))).y())
      << "below the cell, not over it";
  const QImage drawn = const_cast<pelago::ToolTipLabel&>(tip).grab().toImage();
  EXPECT_LT(drawn.pixelColor(3, drawn.height() / 2).lightness(), 80) << "dark, as the panel is";

  QSlider& slider = panel().thumbnailSize();
  QHelpEvent sliderHelp(QEvent::ToolTip, QPoint(5, 5), slider.mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(&slider, &sliderHelp);
  EXPECT_EQ(tip.text(), "Thumbnail size");
  bin_testing::sendMouse(viewport(), QEvent::MouseButtonPress, cell, Qt::LeftButton, Qt::LeftButton);
  bin_testing::sendMouse(viewport(), QEvent::MouseButtonRelease, cell, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(tip.isVisible()) << "a press hides it";
  panel().hide();
}

// The strongest contrast between any pixel of `area` (device pixels) and the pixel at its right edge's
// middle, with the translucent panel laid over `desktop`.
double strongestContrast(const QImage& image, const QRect& area, QColor desktop) {
  const QColor background = pelago::opaqueOver(image.pixelColor(area.right() - 1, area.center().y()), desktop);
  double best = 1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x < area.right(); ++x) {
      best = std::max(best, pelago::contrastRatio(pelago::opaqueOver(image.pixelColor(x, y), desktop), background));
    }
  }
  return best;
}

class BinPictureTest : public BinTest, public ::testing::WithParamInterface<const char*> {};

// The Bin as the user sees it, on a light and a dark desktop (its selection tint is the desktop's),
// left under the build folder's artifacts/ at the density of the run (also 2x, as PelagoBin.BinLook2x);
// every text reads over a black and a white desktop behind the translucent panel.
TEST_P(BinPictureTest, EveryTextReadsAndAPictureIsLeft) {
  const QPalette original = QApplication::palette();
  if (std::string(GetParam()) == "Dark") {
    QPalette dark = original;
    dark.setColor(QPalette::Highlight, QColor(61, 174, 233));
    QApplication::setPalette(dark);
  }
  bin->expand(nullptr);
  receivePictures(6);
  settle();
  selectRows({1, 2});
  grid().selectionModel()->setCurrentIndex(bin->index(2), QItemSelectionModel::NoUpdate);
  QApplication::processEvents();
  const QImage drawn = panel().grab().toImage();
  const qreal density = panel().devicePixelRatioF();
  if (const char* build = std::getenv("PELAGO_BINARY_DIR")) {
    const auto artifacts = std::filesystem::path(build) / "artifacts";
    std::filesystem::create_directories(artifacts);
    const std::string name = std::string("bin-") + GetParam() + "-" + std::to_string(static_cast<int>(density)) + "x.png";
    drawn.save(QString::fromStdString((artifacts / name).string()));
  }
  const auto device = [&](const QRect& area) {
    return QRect((QPointF(area.topLeft()) * density).toPoint(), (QSizeF(area.size()) * density).toSize());
  };
  const auto labels = panel().findChildren<QLabel*>();
  for (QLabel* label : labels) {
    if (!label->isVisible() || label->text().isEmpty() || label == &panel().toolTip()) continue;
    for (const QColor desktop : {QColor(Qt::black), QColor(Qt::white)}) {
      EXPECT_GE(strongestContrast(drawn, device(label->geometry()), desktop), 4.5)
          << label->text().toStdString() << " over " << desktop.name().toStdString();
    }
  }
  panel().hide();
  QApplication::setPalette(original);
}

INSTANTIATE_TEST_SUITE_P(Desktops, BinPictureTest, ::testing::Values("Light", "Dark"));

}  // namespace
