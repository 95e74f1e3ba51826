// SPDX-License-Identifier: GPL-3.0-or-later
// The open tray menu as the user sees it, measured from its rendered pixels: the metrics view lined
// up with the items' text, readable report lines in light and dark palettes, the keyboard passing over the view,
// and tooltips beside the menu. Runs at 1x and, as Pelago.MenuLook2x, at QT_SCALE_FACTOR=2; both
// leave a picture of the menu under the build folder's artifacts/.
#include "Pelago/Login/LaunchAtLogin.h"
#include "Pelago/Menu/MenuToolTip.h"
#include "Pelago/PelagoApp.h"
#include "Pelago/Menu/StatusMenu.h"
#include "MemoryPasteboard.h"
#include "PelagoPanel/Contrast.h"
#include "PelagoPanel/PelagoMenuMetricsView.h"

#include "AppTestSupport.h"
#include "TestPictures.h"

#include <QAction>
#include <QLabel>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_testing::pumpUntil;
using pelago::StatusMenu;

class MenuLookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::application();
    fs::create_directory(folder_);
    for (int i = 0; i < 10; ++i) {
      const fs::path file = folder_ / ("Shot " + std::to_string(i) + ".png");
      testing_support::writeFile(file, testing_support::noisePNG(160, 100, static_cast<quint32>(i + 1)));
      testing_support::markScreenshot(file);
      std::this_thread::sleep_for(5ms);
    }
    pelago::PelagoApp::Services services;
    services.pasteboard = std::make_shared<pelago::MemoryPasteboard>();
    services.resolveDirectory = [folder = folder_] { return folder; };
    services.openFolder = [](const fs::path&, std::function<void(bool)> done) { done(true); };
    services.loginItems = std::make_shared<app_testing::FakeLoginItems>();
    // A run from the build tree: "Launch at Login" is disabled and explains why in its tooltip.
    services.bundle = pelago::ApplicationBundle{"/build/pelago", false};
    controller_ = pelago::PelagoApp::make(pelago::SingleInstanceLock::acquire(root_ / "test.lock"), std::move(services));
    controller_->applicationDidFinishLaunching();
    ASSERT_TRUE(pumpUntil([&] { return controller_->menuSnapshot().has_value(); }));
  }

  void TearDown() override {
    menu().hide();
    controller_->applicationWillTerminate();
  }

  StatusMenu& menu() const { return controller_->menu(); }
  QAction* item(const QString& title) const {
    for (QAction* action : menu().actions()) {
      if (action->text() == title) return action;
    }
    return nullptr;
  }
  QWidgetAction* metricsItem() const {
    for (QAction* action : menu().actions()) {
      if (auto* view = qobject_cast<QWidgetAction*>(action)) return view;
    }
    return nullptr;
  }

  // Opens the menu near the top left corner of the screen and renders it, in device pixels.
  QImage open() {
    menu().popUpAt(QRect(20, 0, 22, 22));
    EXPECT_TRUE(pumpUntil([&] { return menu().isVisible(); }));
    pumpUntil([] { return false; }, 50ms);
    return menu().grab().toImage();
  }

  static qreal density() { return qApp->devicePixelRatio(); }

  // The pointer resting on "Launch at Login", whose tooltip explains why it is disabled; its place.
  QRect hoverLoginItem() {
    const QRect item = menu().actionGeometry(&controller_->launchAtLogin().item());
    QHelpEvent help(QEvent::ToolTip, item.center(), menu().mapToGlobal(item.center()));
    QApplication::sendEvent(&menu(), &help);
    return item;
  }

  static void save(const QImage& image, const std::string& name) {
    if (const char* build = std::getenv("PELAGO_BINARY_DIR")) {
      const fs::path artifacts = fs::path(build) / "artifacts";
      fs::create_directories(artifacts);
      const std::string scale = std::to_string(static_cast<int>(density())) + "x";
      image.save(QString::fromStdString((artifacts / (name + "-" + scale + ".png")).string()));
    }
  }

  testing_support::TempDir root_;
  const fs::path folder_ = root_ / "Shots";
  std::shared_ptr<pelago::PelagoApp> controller_;
};

// The rows of a rendering that cross `item` (menu coordinates), in device pixels.
QRect deviceRect(const QRect& item) {
  const qreal scale = qApp->devicePixelRatio();
  return {qRound(item.x() * scale), qRound(item.y() * scale), qRound(item.width() * scale), qRound(item.height() * scale)};
}

// The first column at row `y` (device pixels) from the menu's left frame on whose pixel differs from
// the row's background.
int firstDrawn(const QImage& image, int y, int from) {
  const QColor background = image.pixelColor(from, y);
  int x = from;
  while (x < image.width() - 1 && testing_support::colorsNear(image.pixelColor(x, y), background, 40)) ++x;
  return x;
}

// The caption and the preview start where the items' text does (they started 15 points further in),
// whatever the shortcut column does to the menu's width.
TEST_F(MenuLookTest, TheMetricsViewLinesUpWithTheItemsText) {
  const QImage rendered = open();
  save(rendered, "menu");
  const QRect view = menu().actionGeometry(metricsItem());
  // The shortcut "Ctrl+Q" makes the menu wider than the view's 360 points; the view takes the row.
  EXPECT_GT(menu().width(), pelago::PelagoMenuMetricsView::viewSize.width() + 20);
  EXPECT_EQ(controller_->metricsView().width(), view.width());

  const int inside = static_cast<int>(4 * density());  // past the menu's frame
  const QRect expand = deviceRect(menu().actionGeometry(item("Expand Bin")));
  // The text's first column: the leftmost ink across the item's rows.
  int text = rendered.width();
  for (int y = expand.top(); y <= expand.bottom(); ++y) text = std::min(text, firstDrawn(rendered, y, inside));
  const int preview = firstDrawn(rendered, deviceRect(view).top() + static_cast<int>(112 * density()), inside);
  EXPECT_NEAR(preview, text, 1.5 * density()) << "preview at " << preview << ", text at " << text;

  // The grid still ends inside the menu, with a margin.
  const pelago::ScreenshotThumbnailView& last = *controller_->metricsView().recentViews().back();
  EXPECT_LE(last.mapTo(&menu(), QPoint(last.width(), 0)).x() + 12, menu().width());
}

struct Contrast {
  double ratio;
  QColor text, background;
};

// The strongest contrast between the background of `row` and any pixel of its text.
Contrast textContrast(const QImage& image, const QRect& row) {
  const QColor background = image.pixelColor(row.right() - 2, row.center().y());
  Contrast best{1, background, background};
  for (int y = row.top(); y <= row.bottom(); ++y) {
    for (int x = row.left(); x < row.right(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      const double ratio = pelago::contrastRatio(pixel, background);
      if (ratio > best.ratio) best = {ratio, pixel, background};
    }
  }
  return best;
}

class MenuContrastTest : public MenuLookTest, public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    MenuLookTest::SetUp();
    original_ = QApplication::palette();
    if (std::string(GetParam()) == "Dark") QApplication::setPalette(darkPalette(original_));
  }
  void TearDown() override {
    menu().hide();
    QApplication::setPalette(original_);
    MenuLookTest::TearDown();
  }

  // A dark desktop palette whose own disabled and secondary colours are too faint to read, with the
  // highlight of KDE's Breeze Dark (its white on that blue is 2.4:1).
  static QPalette darkPalette(QPalette palette) {
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
      palette.setColor(group, QPalette::Highlight, QColor(61, 174, 233));
      palette.setColor(group, QPalette::HighlightedText, QColor(252, 252, 252));
      palette.setColor(group, QPalette::Window, QColor(48, 48, 50));
      palette.setColor(group, QPalette::Base, QColor(36, 36, 38));
      palette.setColor(group, QPalette::Text, QColor(230, 230, 230));
      palette.setColor(group, QPalette::WindowText, QColor(230, 230, 230));
      palette.setColor(group, QPalette::ButtonText, QColor(230, 230, 230));
      palette.setColor(group, QPalette::PlaceholderText, QColor(110, 110, 112));
    }
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(96, 96, 98));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(96, 96, 98));
    palette.setColor(QPalette::Disabled, QPalette::Light, QColor(120, 120, 124));
    return palette;
  }

  QPalette original_;
};

// Every text of the menu, measured in the rendered pixels: the items (the disabled report lines
// among them), the shortcut "Ctrl+Q" and the metrics view's caption.
TEST_P(MenuContrastTest, EveryTextIsReadable) {
  const QImage rendered = open();
  save(rendered, std::string("menu-") + GetParam());
  const auto expectReadable = [&](const QRect& area, const std::string& what) {
    const Contrast measured = textContrast(rendered, deviceRect(area));
    EXPECT_GE(measured.ratio, 4.5) << what << ": " << measured.text.name().toStdString() << " on "
                                   << measured.background.name().toStdString();
  };
  for (QAction* action : menu().actions()) {
    if (action->isSeparator() || !action->isVisible() || action == metricsItem()) continue;
    expectReadable(menu().actionGeometry(action), action->text().toStdString());
  }
  const QRect quit = menu().actionGeometry(item("Quit"));
  const int shortcutWidth = menu().fontMetrics().horizontalAdvance(QStringLiteral("Ctrl+Q")) + 12;
  expectReadable(quit.adjusted(quit.width() - shortcutWidth, 0, 0, 0), "the shortcut Ctrl+Q");
  const QLabel& caption = controller_->metricsView().lastLabel();
  expectReadable(QRect(caption.mapTo(&menu(), QPoint(0, 0)), caption.size()), "the caption");

  // Still set apart from the items that can be chosen.
  const Contrast enabled = textContrast(rendered, deviceRect(menu().actionGeometry(item("Expand Bin"))));
  const Contrast disabled = textContrast(rendered, deviceRect(menu().actionGeometry(controller_->reportItems()[0])));
  EXPECT_LT(disabled.ratio, enabled.ratio);
}

// The item the pointer or the keyboard is on, drawn on the style's highlight: its title and its
// shortcut (white on Fusion's own blue was 3.7:1, on Breeze Dark's 2.4:1).
TEST_P(MenuContrastTest, TheHighlightedItemIsReadable) {
  open();
  menu().setActiveAction(item("Quit"));
  pumpUntil([] { return false; }, 50ms);
  const QImage rendered = menu().grab().toImage();
  save(rendered, std::string("menu-highlighted-") + GetParam());
  // Inside the highlight, clear of the menu's own background around it.
  const QRect quit = menu().actionGeometry(item("Quit")).adjusted(4, 2, -4, -2);
  const int shortcutWidth = menu().fontMetrics().horizontalAdvance(QStringLiteral("Ctrl+Q")) + 12;
  for (const auto& [area, what] : {std::pair{quit.adjusted(0, 0, -shortcutWidth, 0), "Quit"},
                                   std::pair{quit.adjusted(quit.width() - shortcutWidth, 0, 0, 0), "Ctrl+Q"}}) {
    const Contrast measured = textContrast(rendered, deviceRect(area));
    EXPECT_GE(measured.ratio, 4.5) << what << ": " << measured.text.name().toStdString() << " on "
                                   << measured.background.name().toStdString();
  }
}

// Styles that etch disabled text draw its light colour a pixel off, under every letter: the rows of
// the report lines are drawn exactly as by the same style without etching.
TEST_P(MenuContrastTest, DisabledTextHasNoEtchedShadow) {
  class WithoutEtching : public QProxyStyle {
   public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
      if (hint == SH_EtchDisabledText) return 0;
      return QProxyStyle::styleHint(hint, option, widget, returned);
    }
  };
  // Fusion etches; the menu is drawn by it either way.
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  menu().setStyle(fusion.get());
  const QImage etching = open();
  menu().hide();
  WithoutEtching plain(QStyleFactory::create(QStringLiteral("Fusion")));
  menu().setStyle(&plain);
  const QImage unetched = open();
  menu().hide();
  menu().setStyle(nullptr);
  ASSERT_EQ(etching.size(), unetched.size());
  for (QAction* report : controller_->reportItems()) {
    const QRect row = deviceRect(menu().actionGeometry(report));
    EXPECT_EQ(etching.copy(row), unetched.copy(row)) << report->text().toStdString();
  }
}

// A tooltip in the menu's own colours (not the desktop's light yellow beside a dark menu), readable,
// with room around its text.
TEST_P(MenuContrastTest, TooltipsTakeTheMenusColoursWithRoomAroundTheText) {
  open();
  hoverLoginItem();
  const pelago::MenuToolTip& tip = menu().toolTip();
  ASSERT_TRUE(tip.isVisible());
  const QImage drawn = const_cast<pelago::MenuToolTip&>(tip).grab().toImage();
  const QColor background = drawn.pixelColor(static_cast<int>(3 * density()), drawn.height() / 2);
  EXPECT_TRUE(testing_support::colorsNear(background, menu().palette().color(QPalette::Window), 4))
      << background.name().toStdString();
  const Contrast text = textContrast(drawn, drawn.rect().adjusted(2, 2, -2, -2));
  EXPECT_GE(text.ratio, 4.5) << text.text.name().toStdString() << " on " << text.background.name().toStdString();
  // The first column of the text lies at least the padding in from the frame.
  int first = 2;
  const auto inked = [&](int x) {
    for (int y = 2; y < drawn.height() - 2; ++y) {
      if (pelago::contrastRatio(drawn.pixelColor(x, y), background) > 2) return true;
    }
    return false;
  };
  while (first < drawn.width() && !inked(first)) ++first;
  EXPECT_GE(first, static_cast<int>(6 * density())) << "the old tip had its text 3 pixels from its edge";
}

INSTANTIATE_TEST_SUITE_P(Palettes, MenuContrastTest, testing::Values("Light", "Dark"));

TEST_F(MenuLookTest, TheKeyboardPassesOverTheMetricsView) {
  open();
  QTest::keyClick(&menu(), Qt::Key_Down);
  EXPECT_EQ(menu().activeAction(), item("Expand Bin")) << "the first item that can be chosen";
  QTest::keyClick(&menu(), Qt::Key_Up);
  EXPECT_NE(menu().activeAction(), metricsItem());
  EXPECT_EQ(menu().activeAction(), item("Quit")) << "up from the first item wraps round";
  QTest::keyClick(&menu(), Qt::Key_Down);
  EXPECT_EQ(menu().activeAction(), item("Expand Bin"));

  // The pointer on the view makes it the active item; Return there chooses nothing.
  menu().setActiveAction(metricsItem());
  QTest::keyClick(&menu(), Qt::Key_Return);
  EXPECT_TRUE(menu().isVisible());
  QTest::keyClick(&menu(), Qt::Key_Down);
  EXPECT_EQ(menu().activeAction(), item("Expand Bin"));
}

// A tooltip under the pointer would cover the item below: it shows beside the menu, level with its
// item, for the items' tooltips and for the thumbnails' alike.
TEST_F(MenuLookTest, TooltipsShowBesideTheMenu) {
  open();
  const QRect loginItem = hoverLoginItem();
  const pelago::MenuToolTip& tip = menu().toolTip();
  ASSERT_TRUE(tip.isVisible());
  EXPECT_EQ(tip.text(), "Launch at Login requires an installed Pelago.");
  EXPECT_FALSE(tip.frameGeometry().intersects(menu().frameGeometry()));
  EXPECT_EQ(tip.frameGeometry().top(), menu().mapToGlobal(loginItem.topLeft()).y());

  pelago::ScreenshotThumbnailView& thumbnail = *controller_->metricsView().recentViews()[4];
  QHelpEvent thumbnailHelp(QEvent::ToolTip, QPoint(10, 10), thumbnail.mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(&thumbnail, &thumbnailHelp);
  ASSERT_TRUE(tip.isVisible());
  EXPECT_EQ(tip.text(), thumbnail.toolTip());
  EXPECT_FALSE(tip.frameGeometry().intersects(menu().frameGeometry()));

  // Items without a tooltip of their own hide it.
  const QRect expand = menu().actionGeometry(item("Expand Bin"));
  QHelpEvent plain(QEvent::ToolTip, expand.center(), menu().mapToGlobal(expand.center()));
  QApplication::sendEvent(&menu(), &plain);
  EXPECT_FALSE(tip.isVisible());
}

TEST(MenuToolTipPlacementTest, GoesLeftOfTheMenuWhereTheScreenEndsOnTheRight) {
  const QRect screen(0, 0, 1440, 900);
  const QRect item(1000, 300, 400, 22);
  // Room on the right: beside the right edge.
  EXPECT_EQ(pelago::MenuToolTip::position({200, 40}, {600, 100, 400, 500}, {600, 300, 400, 22}, screen), QPoint(1004, 300));
  // A menu at the screen's right edge: to its left.
  EXPECT_EQ(pelago::MenuToolTip::position({200, 40}, {1040, 20, 400, 500}, item, screen), QPoint(836, 300));
  // Kept above the screen's bottom.
  EXPECT_EQ(pelago::MenuToolTip::position({200, 40}, {600, 400, 400, 500}, {600, 880, 400, 22}, screen), QPoint(1004, 860));
}

}  // namespace
