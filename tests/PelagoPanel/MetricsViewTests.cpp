// SPDX-License-Identifier: GPL-3.0-or-later
// PelagoMenuMetricsView: what render() puts where, clicks through onCopy, and the drawn layout.
#include "PanelTestSupport.h"
#include "PelagoPanel/PelagoMenuMetricsView.h"
#include "TestSupport.h"

#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pelago::PelagoMenuMetricsView;
using pelago::ScreenshotMenuSnapshot;
using panel_testing::near;

// The colour of recent file j's small thumbnail; the preview is dark blue.
QColor thumbnailColor(std::size_t j) { return QColor::fromHsv(static_cast<int>(j) * 36, 255, 230); }
const QColor previewColor = QColor(20, 20, 140);

std::filesystem::path recentFile(std::size_t j) { return "/screens/Screenshot " + std::to_string(j) + ".png"; }

ScreenshotMenuSnapshot snapshotOf(std::size_t count) {
  ScreenshotMenuSnapshot snapshot;
  snapshot.folder.count = static_cast<int>(count) + 2;
  snapshot.folder.totalBytes = 1000;
  for (std::size_t j = 0; j < count; ++j) {
    snapshot.folder.recent.push_back({recentFile(j), 100, pelago::distantPast, 1600, 1000});
    snapshot.recentThumbnails.push_back(panel_testing::solidImage({144, 90}, thumbnailColor(j)));
  }
  if (count > 0) snapshot.preview = panel_testing::solidImage({640, 400}, previewColor);
  return snapshot;
}

// The colour an image shows (they are all solid), or none for a null image.
std::optional<QRgb> shown(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  return image.pixel(0, 0);
}

class MetricsViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing_support::application(); }
  PelagoMenuMetricsView view;
};

TEST_F(MetricsViewTest, StartsEmptyWithTheCaption) {
  EXPECT_EQ(view.size(), QSize(360, 202));
  EXPECT_EQ(view.lastLabel().text(), "Last Screenshot");
  EXPECT_TRUE(view.preview().image().isNull());
  EXPECT_FALSE(view.preview().fileURL());
}

class RenderTest : public MetricsViewTest, public ::testing::WithParamInterface<int> {};

// Rendered over a full snapshot first, so what the case shows is the case's alone.
TEST_P(RenderTest, PreviewShowsTheNewestAndTheGridTheNextNine) {
  const int count = GetParam();
  view.render(snapshotOf(10));
  const std::optional<ScreenshotMenuSnapshot> snapshot =
      count < 0 ? std::nullopt : std::optional(snapshotOf(static_cast<std::size_t>(count)));
  view.render(snapshot);

  const bool hasNewest = count >= 1;
  EXPECT_EQ(shown(view.preview().image()), hasNewest ? std::optional(previewColor.rgb()) : std::nullopt);
  EXPECT_EQ(view.preview().fileURL(), hasNewest ? std::optional(recentFile(0)) : std::nullopt);
  for (std::size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE("grid view " + std::to_string(i));
    const auto& grid = *view.recentViews()[i];
    const std::size_t j = i + 1;
    const bool filled = count > 0 && j < static_cast<std::size_t>(count);
    EXPECT_EQ(grid.fileURL(), filled ? std::optional(recentFile(j)) : std::nullopt);
    EXPECT_EQ(shown(grid.image()), filled ? std::optional(thumbnailColor(j).rgb()) : std::nullopt);
    EXPECT_EQ(grid.accessibleName(), filled ? QString::fromStdString(recentFile(j).filename().string())
                                            : QStringLiteral("No screenshot"));
  }
  EXPECT_EQ(view.lastLabel().text(), "Last Screenshot");
}

// -1: no snapshot at all.
INSTANTIATE_TEST_SUITE_P(RecentCounts, RenderTest, ::testing::Values(-1, 0, 1, 4, 10));

QImage rendered(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget.render(&image);
  return image;
}

QPoint gridCentre(int i) { return {184 + 23 + 53 * (i % 3), 36 + 23 + 53 * (i / 3)}; }

// The preview covers x 24 to 176 and y 36 to 188 with rounded corners; grid view i covers 46 points
// from (184 + 53 * column, 36 + 53 * row), showing the (i + 2)-th newest; the newest's small
// thumbnail is shown nowhere.
TEST_F(MetricsViewTest, DrawsThePreviewAndTheGridAtTheirPlaces) {
  view.render(snapshotOf(10));
  const QImage image = rendered(view);
  const auto at = [&](int x, int y) { return image.pixelColor(x, y); };
  const QColor background = at(5, 100);
  EXPECT_FALSE(near(background, previewColor));

  for (const QPoint inside : {QPoint(100, 112), QPoint(25, 112), QPoint(175, 112), QPoint(100, 37), QPoint(100, 187)}) {
    EXPECT_TRUE(near(at(inside.x(), inside.y()), previewColor)) << inside.x() << "," << inside.y();
  }
  for (const QPoint outside : {QPoint(23, 112), QPoint(177, 112), QPoint(100, 35), QPoint(100, 189), QPoint(24, 36)}) {
    EXPECT_FALSE(near(at(outside.x(), outside.y()), previewColor)) << outside.x() << "," << outside.y();
  }
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE("grid view " + std::to_string(i));
    const QColor expected = thumbnailColor(static_cast<std::size_t>(i) + 1);
    const QPoint centre = gridCentre(i);
    EXPECT_TRUE(near(at(centre.x(), centre.y()), expected));
    EXPECT_TRUE(near(at(centre.x() - 22, centre.y()), expected));   // its left column
    EXPECT_TRUE(near(at(centre.x() + 22, centre.y()), expected));   // its right column
    EXPECT_FALSE(near(at(centre.x() - 24, centre.y()), expected));  // the gap or margin beside it
    EXPECT_FALSE(near(at(centre.x() + 24, centre.y()), expected));
    EXPECT_FALSE(near(at(centre.x(), centre.y() + 24), expected));
  }
  int newestSmall = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) newestSmall += near(at(x, y), thumbnailColor(0), 20);
  }
  EXPECT_EQ(newestSmall, 0);
  int caption = 0;
  for (int y = 10; y < 25; ++y) {
    for (int x = 24; x < 204; ++x) caption += !near(at(x, y), background, 30);
  }
  EXPECT_GT(caption, 30);
}

// Without a snapshot each image place is a faint rounded square: a little darker (or lighter) than
// the background, never a picture.
TEST_F(MetricsViewTest, EmptyPlacesShowFaintSquares) {
  view.render(std::nullopt);
  const QImage image = rendered(view);
  const QColor background = image.pixelColor(5, 100);
  std::vector<QPoint> places{{100, 112}};
  for (int i = 0; i < 9; ++i) places.push_back(gridCentre(i));
  for (const QPoint place : places) {
    const QColor square = image.pixelColor(place);
    EXPECT_NE(square.rgb(), background.rgb()) << place.x() << "," << place.y();
    EXPECT_TRUE(near(square, background, 50)) << place.x() << "," << place.y();
  }
  EXPECT_EQ(image.pixelColor(233, 59).rgb(), background.rgb());  // between grid columns
}

// A shown view whose thumbnails are clicked and dragged with window events.
class MetricsViewInteractionTest : public MetricsViewTest {
 protected:
  void SetUp() override {
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  void click(const pelago::ScreenshotThumbnailView& thumbnail) {
    const QPoint centre = thumbnail.geometry().center();
    QTest::mousePress(view.windowHandle(), Qt::LeftButton, {}, centre);
    QTest::mouseRelease(view.windowHandle(), Qt::LeftButton, {}, centre);
  }
};

// The grid view of a file without a thumbnail keeps its file: its tooltip shows and a click copies,
// but there is nothing to drag.
TEST_F(MetricsViewInteractionTest, AFileWithoutThumbnailClicksButDoesNotDrag) {
  testing_support::TempDir folder;
  ScreenshotMenuSnapshot snapshot = snapshotOf(3);
  snapshot.folder.recent[1].fileURL = folder / "Screenshot 1.png";
  testing_support::writeFile(snapshot.folder.recent[1].fileURL, "picture");
  snapshot.recentThumbnails[1].reset();
  view.render(snapshot);
  auto& grid = *view.recentViews()[0];
  int drags = 0;
  grid.setDragStarter([&](pelago::ScreenshotThumbnailView&, const pelago::ThumbnailDrag&) { ++drags; });
  std::vector<std::filesystem::path> copies;
  view.onCopy = [&](const std::filesystem::path& file) { copies.push_back(file); };

  EXPECT_TRUE(grid.image().isNull());
  EXPECT_TRUE(grid.toolTip().startsWith("Screenshot 1.png"));
  click(grid);
  EXPECT_EQ(copies, std::vector{snapshot.folder.recent[1].fileURL});
  const QPoint centre = grid.geometry().center();
  QTest::mousePress(view.windowHandle(), Qt::LeftButton, {}, centre);
  QTest::mouseMove(view.windowHandle(), centre + QPoint(10, 0));
  QTest::mouseRelease(view.windowHandle(), Qt::LeftButton, {}, centre + QPoint(10, 0));
  EXPECT_EQ(drags, 0);
  EXPECT_EQ(copies.size(), 1u);
}

TEST_F(MetricsViewInteractionTest, ClicksReachTheOnCopySetAtThatMoment) {
  view.render(snapshotOf(10));
  click(view.preview());  // no onCopy yet: nothing happens
  std::vector<std::filesystem::path> first;
  std::vector<std::filesystem::path> second;
  view.onCopy = [&](const std::filesystem::path& file) { first.push_back(file); };
  click(*view.recentViews()[8]);
  view.onCopy = [&](const std::filesystem::path& file) { second.push_back(file); };
  click(view.preview());
  EXPECT_EQ(first, std::vector{recentFile(9)});
  EXPECT_EQ(second, std::vector{recentFile(0)});
}

// The application renders the menu again from its copy handler; the file it was handed must stay
// the clicked one.
TEST_F(MetricsViewInteractionTest, AClickHandlerMayRenderAgain) {
  view.render(snapshotOf(3));
  std::vector<std::filesystem::path> copies;
  view.onCopy = [&](const std::filesystem::path& file) {
    view.render(snapshotOf(10));
    view.render(std::nullopt);
    copies.push_back(file);
  };
  click(*view.recentViews()[1]);
  EXPECT_EQ(copies, std::vector{recentFile(2)});
}

// In the tray menu the view is the content of a widget action: a click on a thumbnail reaches
// onCopy, and a click beside the thumbnails leaves the menu open.
TEST_F(MetricsViewTest, InsideAMenuClicksReachOnCopy) {
  auto* metrics = new PelagoMenuMetricsView;
  metrics->render(snapshotOf(10));
  std::vector<std::filesystem::path> copies;
  metrics->onCopy = [&](const std::filesystem::path& file) { copies.push_back(file); };
  QMenu menu;
  auto* action = new QWidgetAction(&menu);
  action->setDefaultWidget(metrics);
  menu.addAction(action);
  menu.addAction(QStringLiteral("Quit"));
  menu.popup(QPoint(20, 20));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));

  const auto clickAt = [&](QPoint inMetrics) {
    const QPoint point = metrics->mapTo(&menu, inMetrics);
    QTest::mousePress(menu.windowHandle(), Qt::LeftButton, {}, point);
    QTest::mouseRelease(menu.windowHandle(), Qt::LeftButton, {}, point);
  };
  clickAt({30, 20});  // the caption
  EXPECT_TRUE(menu.isVisible());
  clickAt(metrics->recentViews()[4]->geometry().center());
  EXPECT_EQ(copies, std::vector{recentFile(5)});
}

// The measurement decodes each picture to cover the squares the views fill; the views must be those.
TEST_F(MetricsViewTest, TheViewsAreTheSquaresThePicturesAreDecodedFor) {
  EXPECT_EQ(view.preview().size(), QSize(pelago::previewSquarePoints, pelago::previewSquarePoints));
  for (const auto* grid : view.recentViews()) {
    EXPECT_EQ(grid->size(), QSize(pelago::thumbnailSquarePoints, pelago::thumbnailSquarePoints));
  }
}

}  // namespace
