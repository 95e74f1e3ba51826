// SPDX-License-Identifier: GPL-3.0-or-later
// The grid's interaction: the marquee on empty space (base set, recomputed band, Escape, autoscroll,
// the drawn band), the keys, and presses on thumbnails that select and drag the files.
#include "BinTestSupport.h"

#include "PelagoCore/Platform/Files/Files.h"

#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <gmock/gmock.h>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Eight pictures in the open panel: at the start width the grid holds four a row, rows 0-3 on top
// and 4-7 below.
class BinGridTest : public bin_testing::BinTest {
 protected:
  // The panel is expanded before the pictures arrive, and settle() runs after them, so layout and
  // thumbnails are done before a test reads a cell. The assertion stops a test early if row 4 is
  // not 10 points below row 0, because the cases below rely on rows 4 to 7 forming the second
  // line.
  void SetUp() override {
    bin->expand(nullptr);
    files = receivePictures(8);
    settle();
    ASSERT_EQ(grid().itemFrame(4).top(), grid().itemFrame(0).bottom() + 10) << "four a row expected";
  }

  // Empty space: the left inset beside a row of cells.
  QPoint besideRow(int firstRowItem) const { return {5, cellCentre(firstRowItem).y()}; }

  // The three helpers differ in the two button arguments, as Qt's own events do: a press names the
  // left button and reports it held, a move names no button but still reports it held, and a
  // release names it with nothing held any more.
  void press(QPoint point, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    bin_testing::sendMouse(viewport(), QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton, modifiers);
  }
  void dragTo(QPoint point, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    bin_testing::sendMouse(viewport(), QEvent::MouseMove, point, Qt::NoButton, Qt::LeftButton, modifiers);
  }
  void release(QPoint point, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    bin_testing::sendMouse(viewport(), QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton, modifiers);
  }

  std::vector<std::filesystem::path> files;  // files[i] is at row 7 - i
};

struct EmptyClickCase {
  const char* name;
  Qt::KeyboardModifiers modifiers;
  // Ascending, because selectedRows() sorts, and checked twice: after the press and after the
  // release.
  std::vector<int> selectedAfter;
};

class EmptyClickTest : public BinGridTest, public ::testing::WithParamInterface<EmptyClickCase> {};

TEST_P(EmptyClickTest, AClickOnEmptySpaceClearsTheSelectionUnlessControlIsHeld) {
  selectRows({1, 6});
  press(besideRow(0), GetParam().modifiers);
  EXPECT_EQ(selectedRows(), GetParam().selectedAfter) << "at the press already";
  release(besideRow(0), GetParam().modifiers);
  EXPECT_EQ(selectedRows(), GetParam().selectedAfter);
  EXPECT_FALSE(grid().marquee());
}

// Shift clears just as a plain click does; with Control the rows 1 and 6 chosen beforehand stay.
INSTANTIATE_TEST_SUITE_P(Modifiers, EmptyClickTest,
                         ::testing::Values(EmptyClickCase{"Plain", Qt::NoModifier, {}},
                                           EmptyClickCase{"Shift", Qt::ShiftModifier, {}},
                                           EmptyClickCase{"Control", Qt::ControlModifier, {1, 6}}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The selection is the base set held at the press, joined with what the band touches now. From
// base {0, 5}, a band over 4, 5 and 6 gives {0, 4, 5, 6}; shrunk to 4 it gives {0, 4, 5}.
TEST_F(BinGridTest, AControlMarqueeAddsWhatItTouchesAndShrinkingRemovesOnlyWhatItAdded) {
  selectRows({0, 5});
  press(besideRow(4), Qt::ControlModifier);
  dragTo(cellCentre(6), Qt::ControlModifier);
  EXPECT_THAT(selectedRows(), ElementsAre(0, 4, 5, 6));
  // With no band this ends the test before the next line dereferences it.
  ASSERT_TRUE(grid().marquee());
  EXPECT_EQ(*grid().marquee(), QRectF(QPointF(besideRow(4)), QPointF(cellCentre(6))));

  dragTo(cellCentre(4), Qt::ControlModifier);
  EXPECT_THAT(selectedRows(), ElementsAre(0, 4, 5)) << "5 was in the base set, 6 only added";
  release(cellCentre(4), Qt::ControlModifier);
  EXPECT_THAT(selectedRows(), ElementsAre(0, 4, 5));
  EXPECT_FALSE(grid().marquee());
}

TEST_F(BinGridTest, APlainMarqueeReplacesTheSelectionAndABandOfZeroWidthSelectsWhatItCrosses) {
  selectRows({0});
  // The drag goes straight down from here, so the band's rectangle has zero width.
  // QRectF::intersects() is false for such a rectangle, so a hit test resting on it alone would
  // miss rows 1 and 5.
  const QPoint start(static_cast<int>(grid().itemFrame(1).center().x()), 3);  // the top inset above 1
  press(start);
  dragTo({start.x(), cellCentre(5).y()});
  EXPECT_THAT(selectedRows(), ElementsAre(1, 5));
}

TEST_F(BinGridTest, EscapeDuringAControlMarqueeLeavesNothingSelectedAndSwallowsTheRestOfThePress) {
  selectRows({0});
  press(besideRow(4), Qt::ControlModifier);
  dragTo(cellCentre(5), Qt::ControlModifier);
  QTest::keyClick(&grid(), Qt::Key_A, Qt::ControlModifier);  // swallowed while the band runs
  EXPECT_THAT(selectedRows(), ElementsAre(0, 4, 5));

  // Escape drops the base row 0 as well as the rows the band added. The button is still down
  // afterwards, so the next move and release check that the same press cannot start a new band.
  QTest::keyClick(&grid(), Qt::Key_Escape, Qt::ControlModifier);
  EXPECT_THAT(selectedRows(), IsEmpty());
  EXPECT_FALSE(grid().marquee());
  dragTo(cellCentre(7), Qt::ControlModifier);
  release(cellCentre(7), Qt::ControlModifier);
  EXPECT_THAT(selectedRows(), IsEmpty());

  selectRows({2, 3});
  QTest::keyClick(&grid(), Qt::Key_Escape);  // with no band running, too
  EXPECT_THAT(selectedRows(), IsEmpty());
}

struct SelectAllCase {
  const char* name;
  Qt::KeyboardModifiers modifiers;
  bool selectsAll;
};

class SelectAllTest : public BinGridTest, public ::testing::WithParamInterface<SelectAllCase> {};

TEST_P(SelectAllTest, ControlASelectsEveryItemWhateverElseIsHeld) {
  // Starting from one selected row lets the count tell the outcomes apart: 8 when the key selects
  // everything, 1 when it does not.
  selectRows({2});
  QTest::keyClick(&grid(), Qt::Key_A, GetParam().modifiers);
  EXPECT_EQ(selectedRows().size(), GetParam().selectsAll ? 8u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Modifiers, SelectAllTest,
                         ::testing::Values(SelectAllCase{"Control", Qt::ControlModifier, true},
                                           SelectAllCase{"ControlShift", Qt::ControlModifier | Qt::ShiftModifier, true},
                                           SelectAllCase{"ControlAlt", Qt::ControlModifier | Qt::AltModifier, true},
                                           SelectAllCase{"Plain", Qt::NoModifier, false},
                                           SelectAllCase{"Shift", Qt::ShiftModifier, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(BinGridTest, AMarqueePastTheBottomEdgeScrollsAndSelectsWhatComesIntoView) {
  // The slider counts in fractions of a point, so 150 points have to be multiplied by the steps
  // per point.
  panel().thumbnailSize().setValue(150 * pelago::BinPanel::sliderStepsPerPoint);
  receivePictures(4, "more");  // twelve large cells: far taller than the grid
  ASSERT_EQ(grid().verticalScrollBar()->value(), 0);
  const int height = grid().viewport()->height();
  // The lowest cell of the first column, far below the edge when the band begins.
  int lowest = 0;
  // Rows are visited in ascending order, so the last one sharing row 0's left edge is the lowest
  // in that column.
  for (int row = 1; row < 12; ++row) {
    if (grid().itemFrame(row).left() == grid().itemFrame(0).left()) lowest = row;
  }
  // More than two viewport heights down, the cell is out of the band's reach unless the grid
  // scrolls.
  ASSERT_GT(grid().itemFrame(lowest).top(), 2 * height);

  const QPoint below(cellCentre(0).x(), height + 40);
  press(besideRow(0));
  dragTo(below);
  const int firstScroll = grid().verticalScrollBar()->value();
  EXPECT_GT(firstScroll, 0);
  // Every move past the edge scrolls on, until the end of the content.
  for (int move = 0; move < 40; ++move) dragTo(below);
  EXPECT_EQ(grid().verticalScrollBar()->value(), grid().verticalScrollBar()->maximum());
  EXPECT_GT(grid().verticalScrollBar()->maximum(), firstScroll);
  EXPECT_THAT(selectedRows(), testing::Contains(lowest));
  // Row 0 has scrolled out of view by now; it stays selected because the band's start moves with
  // the content, not with the viewport.
  EXPECT_THAT(selectedRows(), testing::Contains(0));
  release(below);
  EXPECT_THAT(selectedRows(), testing::Contains(lowest));
}

TEST_F(BinGridTest, TheBandIsDrawnWhileItRunsInTheSelectionTint) {
  const QPoint inside(60, 7);
  const QColor below = viewport().grab().toImage().pixelColor(inside);
  const QPoint start(5, 3);
  // Ending at y = 12 keeps the band off the cells, so the sampled pixels show plain background
  // under the tint and no selected thumbnail.
  const QPoint end(static_cast<int>(grid().itemFrame(1).right()) + 5, 12);  // over the top inset only
  press(start);
  dragTo(end);
  const QImage drawn = viewport().grab().toImage();
  const QColor tint = grid().palette().color(QPalette::Highlight);
  // Expected colours are built in painting order, fill first and then stroke over it. For a
  // channel of 200 in the tint and 40 below, the fill gives 200 * 0.1 + 40 * 0.9 = 56 and the
  // stroke 200 * 0.65 + 56 * 0.35, rounded to 150. A fill this faint shifts a channel by about 25
  // at most, so the checks use a tolerance of 3 instead of the default 24.
  const QColor filled = bin_testing::over(tint, 0.1, below);
  EXPECT_TRUE(bin_testing::near(drawn.pixelColor(inside), filled, 3));
  // The stroke, inset by half a point, lies on the fill's outermost pixels.
  const QColor stroked = bin_testing::over(tint, 0.65, filled);
  EXPECT_TRUE(bin_testing::near(drawn.pixelColor(60, 3), stroked, 3)) << "top edge";
  EXPECT_TRUE(bin_testing::near(drawn.pixelColor(5, 7), stroked, 3)) << "left edge";
  // The band starts at x = 5, so column 4 is the first one outside it and must match the earlier
  // background exactly.
  EXPECT_EQ(drawn.pixelColor(4, 7), below) << "nothing outside";

  release(end);
  EXPECT_EQ(viewport().grab().toImage().pixelColor(inside), below);
}

TEST_F(BinGridTest, DraggingASelectedThumbnailCarriesTheSelectedFilesThatStillExist) {
  QTest::keyClick(&grid(), Qt::Key_A, Qt::ControlModifier);
  // The file goes after its row was selected, so the row is still in the selection when the drag
  // collects its files.
  std::filesystem::remove(files[6]);  // row 1
  const QPoint start = cellCentre(0);
  press(start);
  EXPECT_FALSE(grid().marquee());
  EXPECT_EQ(selectedRows().size(), 8u) << "a press on a selected thumbnail keeps the selection for the drag";
  // A short move comes first and then one well past Qt's usual drag distance of 10; together they
  // must record a single drag. The fixture's drag starter stores it in drags, so no real drag loop
  // blocks the test.
  dragTo(start + QPoint(4, 0));
  dragTo(start + QPoint(40, 0));
  EXPECT_FALSE(grid().marquee());

  ASSERT_EQ(drags.size(), 1u);
  std::vector<QUrl> expected;
  for (int row = 0; row < 8; ++row) {
    // Newer pictures come first, so row 0 expects files[7] and the skipped row 1 is the removed
    // files[6].
    if (row != 1) expected.push_back(QUrl::fromLocalFile(pelago::toQString(files[7 - row])));
  }
  const QList<QUrl> carried = drags[0].data->urls();
  EXPECT_THAT(std::vector<QUrl>(carried.begin(), carried.end()), testing::UnorderedElementsAreArray(expected));
  // The exact list of formats also fails if the drag offers text or image data beside the files.
  EXPECT_THAT(drags[0].data->formats(), ElementsAre("text/uri-list"));
  EXPECT_FALSE(drags[0].image.isNull());
}

TEST_F(BinGridTest, AClickOnAThumbnailSelectsItAndControlAddsAnother) {
  press(cellCentre(2));
  release(cellCentre(2));
  EXPECT_THAT(selectedRows(), ElementsAre(2));
  press(cellCentre(6), Qt::ControlModifier);
  release(cellCentre(6), Qt::ControlModifier);
  EXPECT_THAT(selectedRows(), ElementsAre(2, 6));
  // A press and release without a move between them must not start a drag.
  EXPECT_THAT(drags, IsEmpty());
}

// Shift selects the run between the anchor and the item in reading order, as file managers do: a
// rectangle between them would leave out the ends of the rows in between.
TEST_F(BinGridTest, ShiftSelectsTheRunFromTheAnchorInReadingOrder) {
  // Twelve items leave room for the rows used below: with four columns the runs reach rows 9 and
  // 10, and the last one starts at row 1.
  receivePictures(4, "more");
  const int columns = grid().columnCount();
  // In a single column a run and a rectangle would select the same items, so the test would prove
  // nothing.
  ASSERT_GE(columns, 2);
  const auto click = [&](int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    press(cellCentre(row), modifiers);
    release(cellCentre(row), modifiers);
  };
  click(2);
  click(5, Qt::ControlModifier);
  // The Control click made 5 the anchor. With four columns this selects 5 to 9, where a rectangle
  // would take just 5 and 9; row 2, picked earlier, stays selected.
  click(5 + columns, Qt::ShiftModifier);  // the same column, a row below
  std::vector<int> expected{2};
  for (int row = 5; row <= 5 + columns; ++row) expected.push_back(row);
  EXPECT_EQ(selectedRows(), expected);

  // A plain click drops the old selection and moves the anchor to 6, which the Shift keys below
  // then leave in place.
  click(6);
  QTest::keyClick(&grid(), Qt::Key_Down, Qt::ShiftModifier);
  expected.clear();
  for (int row = 6; row <= 6 + columns; ++row) expected.push_back(row);
  EXPECT_EQ(selectedRows(), expected);
  // Back past the anchor: the run now ends above it.
  QTest::keyClick(&grid(), Qt::Key_Up, Qt::ShiftModifier);
  // With four columns the first Up returns from 10 to the anchor 6 and the second reaches 2, so
  // the run is 2 to 6. Left then extends it to row 1, which is 5 - columns.
  QTest::keyClick(&grid(), Qt::Key_Up, Qt::ShiftModifier);
  expected.clear();
  for (int row = 6 - columns; row <= 6; ++row) expected.push_back(row);
  EXPECT_EQ(selectedRows(), expected);
  QTest::keyClick(&grid(), Qt::Key_Left, Qt::ShiftModifier);
  expected.insert(expected.begin(), 5 - columns);
  EXPECT_EQ(selectedRows(), expected);
}

}  // namespace
