// SPDX-License-Identifier: GPL-3.0-or-later
// The panel under a window manager that draws frames with a title bar (openbox on a private Xvfb):
// where the first Expand Bin puts it, how its content sits under the real title bar, that a minimised
// or hidden ("show desktop") panel comes back, and its drag image where no compositor runs. Leaves a
// picture of the framed panel under the build folder's artifacts/.
#include "BinTestSupport.h"
#include "PelagoBin/X11Desktop.h"

#include "PelagoBin/BinItem.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>

#include <gmock/gmock.h>

#include <cstring>
#include <memory>
#include <sstream>

namespace {

using pelago::BinPanel;
using testing_support::runProgram;

testing_support::XvfbServer* server = nullptr;
testing_support::WindowManager* windowManager = nullptr;

using pelago::x11::connection;
xcb_atom_t atom(const char* name) { return pelago::x11::atom(connection(), name); }

xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root; }

// What the X server says about a window, read by other programs as a user's tools would.
struct ServerView {
  int x = 0, y = 0, width = 0, height = 0;  // the client area, in root coordinates
  bool viewable = false;
  std::string wmState;  // "Normal", "Iconic"
};

ServerView serverView(WId window) {
  ServerView view;
  std::stringstream info(runProgram({"xwininfo", "-id", std::to_string(window)}));
  std::string line;
  while (std::getline(info, line)) {
    const auto value = [&](const char* key) { return std::atoi(line.c_str() + line.find(key) + std::strlen(key)); };
    if (line.find("Absolute upper-left X:") != std::string::npos) view.x = value("X:");
    if (line.find("Absolute upper-left Y:") != std::string::npos) view.y = value("Y:");
    if (line.find("Width:") != std::string::npos) view.width = value("Width:");
    if (line.find("Height:") != std::string::npos) view.height = value("Height:");
    if (line.find("Map State: IsViewable") != std::string::npos) view.viewable = true;
  }
  const std::string state = runProgram({"xprop", "-id", std::to_string(window), "WM_STATE"});
  const size_t at = state.find("window state: ");
  if (at != std::string::npos) view.wmState = state.substr(at + 14, state.find('\n', at) - at - 14);
  return view;
}

std::string rootProperty(const char* name) { return runProgram({"xprop", "-root", name}); }

class BinFrameTest : public bin_testing::BinTest {
 protected:
  void SetUp() override {
    if (!server->available() || windowManager == nullptr || !windowManager->available() || !testing_support::programExists("xwininfo") ||
        !testing_support::programExists("xdotool")) {
      GTEST_SKIP() << "needs Xvfb, openbox, xwininfo and xdotool";
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  }

  void TearDown() override {
    if (panel().isVisible()) panel().close();
    processFor(100);
  }

  static bool processUntil(const std::function<bool()>& condition) {
    return testing_support::waitUntil([&] {
      QApplication::processEvents();
      return condition();
    });
  }
  static void processFor(int milliseconds) {
    testing_support::waitUntil(
        [] {
          QApplication::processEvents();
          return false;
        },
        std::chrono::milliseconds(milliseconds));
  }

  // Expands the Bin and waits until the window manager has framed it and the frame has settled.
  void expandAndSettle() {
    bin->expand(nullptr);
    ASSERT_TRUE(processUntil([&] { return panel().frameExtents().has_value() && serverView(panel().winId()).viewable; }));
    ServerView last, now;
    ASSERT_TRUE(processUntil([&] {
      last = now;
      now = serverView(panel().winId());
      return now.x == last.x && now.y == last.y && now.viewable;
    }));
  }

  // Another window takes the focus (one of ours, as the tray menu is when Expand Bin is chosen).
  void focusAnotherWindow() {
    other_.setWindowTitle(QStringLiteral("Another window"));
    other_.resize(200, 100);
    other_.show();
    ASSERT_TRUE(processUntil([&] { return serverView(other_.winId()).viewable; }));
    runProgram({"xdotool", "windowactivate", "--sync", std::to_string(other_.winId())});
    ASSERT_TRUE(processUntil([&] {
      return rootProperty("_NET_ACTIVE_WINDOW").find(QString::number(other_.winId(), 16).toStdString()) !=
             std::string::npos;
    }));
  }

  bool isActive() const {
    return rootProperty("_NET_ACTIVE_WINDOW").find(QString::number(panel().winId(), 16).toStdString()) != std::string::npos;
  }

  QWidget other_;
};

qreal scale() { return QGuiApplication::primaryScreen()->devicePixelRatio(); }

TEST_F(BinFrameTest, TheFirstExpandPutsTheFrameTenPointsFromTheTopAndRightEdges) {
  expandAndSettle();
  const QMargins frame = *panel().frameExtents();
  const ServerView view = serverView(panel().winId());
  // In device pixels: the screen is 1440 pixels wide; the margin is 10 points.
  const int frameRight = view.x + view.width + frame.right();
  const int frameTop = view.y - frame.top();
  const int margin = static_cast<int>(BinPanel::screenMargin * scale());
  EXPECT_EQ(1440 - frameRight, margin) << "client at " << view.x << " wide " << view.width << ", frame " << frame.left()
                                       << "/" << frame.right();
  EXPECT_EQ(frameTop, margin);
}

// openbox's title bar shows "Bin": no heading repeats it, and nothing is left empty for a title bar
// (or for the count alone) inside the panel.
TEST_F(BinFrameTest, UnderARealTitleBarTheContentStartsAtTheTop) {
  receivePictures(5);
  expandAndSettle();
  settle();
  ASSERT_TRUE(panel().titleInFrame()) << "openbox frames with a title bar";
  const auto labels = panel().findChildren<QLabel*>();
  for (QLabel* label : labels) {
    if (label->text() == "BIN") {
      EXPECT_FALSE(label->isVisible()) << "the title bar shows the title";
    }
  }
  // No band at the top for the count alone: it says what it counts, beside the slider.
  EXPECT_EQ(grid().geometry().top(), 0);
  EXPECT_EQ(panel().count().geometry().top(), panel().thumbnailSize().geometry().top());
  EXPECT_EQ(panel().count().text(), "5 screenshots");

  // For people to look at: the panel as the screen shows it, frame and all.
  processFor(200);
  if (const char* build = std::getenv("PELAGO_BINARY_DIR")) {
    const std::filesystem::path artifacts = std::filesystem::path(build) / "artifacts";
    std::filesystem::create_directories(artifacts);
    const std::string scaleName = std::to_string(static_cast<int>(scale())) + "x";
    runProgram({"import", "-window", "root", (artifacts / ("bin-framed-" + scaleName + ".png")).string()});
    panel().grab().save(QString::fromStdString((artifacts / ("bin-" + scaleName + ".png")).string()));
  }
}

TEST_F(BinFrameTest, AMinimisedBinComesBack) {
  expandAndSettle();
  runProgram({"xdotool", "windowminimize", std::to_string(panel().winId())});
  ASSERT_TRUE(processUntil([&] { return serverView(panel().winId()).wmState == "Iconic"; }));
  focusAnotherWindow();

  bin->expand(nullptr);
  EXPECT_TRUE(processUntil([&] {
    const ServerView view = serverView(panel().winId());
    return view.wmState == "Normal" && view.viewable && isActive();
  })) << serverView(panel().winId()).wmState;
  EXPECT_TRUE(processUntil([&] { return !panel().isMinimized(); }));
  // And again: each Expand Bin brings it back.
  runProgram({"xdotool", "windowminimize", std::to_string(panel().winId())});
  ASSERT_TRUE(processUntil([&] { return serverView(panel().winId()).wmState == "Iconic"; }));
  bin->expand(nullptr);
  EXPECT_TRUE(processUntil([&] { return serverView(panel().winId()).viewable && isActive(); }));
}

TEST_F(BinFrameTest, ABinHiddenByShowDesktopComesBack) {
  expandAndSettle();
  focusAnotherWindow();
  // What a desktop's "show desktop" button sends.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = root();
  message.type = atom("_NET_SHOWING_DESKTOP");
  message.data.data32[0] = 1;
  xcb_send_event(connection(), 0, root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection());
  ASSERT_TRUE(processUntil([&] { return !serverView(panel().winId()).viewable; }));

  bin->expand(nullptr);
  EXPECT_TRUE(processUntil([&] { return serverView(panel().winId()).viewable && isActive(); }));
  EXPECT_THAT(rootProperty("_NET_SHOWING_DESKTOP"), testing::HasSubstr("= 0"));
}

// Holds the compositing manager's selection of screen 0 while it lives, as a compositor does.
class CompositorSelection {
 public:
  CompositorSelection() : window_(xcb_generate_id(connection())) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection())).data;
    xcb_create_window(connection(), XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(connection(), window_, atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
    xcb_flush(connection());
  }
  ~CompositorSelection() {
    xcb_destroy_window(connection(), window_);
    xcb_flush(connection());
  }

 private:
  xcb_window_t window_;
};

// Without a compositor the drag window shows every pixel that is not wholly transparent over white:
// the drag image has no translucent pixel then (the selection tint is laid over the panel's colour).
// With one, the tint stays translucent.
TEST_F(BinFrameTest, TheDragImageIsOpaqueWhereNoCompositorBlendsIt) {
  receivePictures(2);
  expandAndSettle();
  settle();
  selectRows({0});
  const auto translucentPixels = [](const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const int alpha = image.pixelColor(x, y).alpha();
        if (alpha > 0 && alpha < 255) ++count;
      }
    }
    return count;
  };
  const QPoint cell = cellCentre(0);
  const auto dragOnce = [&] {
    drags.clear();
    bin_testing::sendMouse(viewport(), QEvent::MouseButtonPress, cell, Qt::LeftButton, Qt::LeftButton);
    bin_testing::sendMouse(viewport(), QEvent::MouseMove, cell + QPoint(4, 0), Qt::NoButton, Qt::LeftButton);
    bin_testing::sendMouse(viewport(), QEvent::MouseMove, cell + QPoint(40, 0), Qt::NoButton, Qt::LeftButton);
    bin_testing::sendMouse(viewport(), QEvent::MouseButtonRelease, cell + QPoint(40, 0), Qt::LeftButton, Qt::NoButton);
    return drags.empty() ? QImage() : drags.front().image.toImage();
  };

  const QImage plain = dragOnce();
  ASSERT_FALSE(plain.isNull());
  EXPECT_EQ(translucentPixels(plain), 0);
  // The tinted margin of the cell is the panel's dark colour with the tint, not white.
  const QColor margin = plain.pixelColor(static_cast<int>(3 * scale()), plain.height() / 2);
  EXPECT_EQ(margin.alpha(), 255);
  EXPECT_LT(margin.lightness(), 128);

  const CompositorSelection compositor;
  const QImage blended = dragOnce();
  ASSERT_FALSE(blended.isNull());
  EXPECT_GT(translucentPixels(blended), 100) << "with a compositor the tint stays translucent";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  testing_support::XvfbServer xvfb;
  server = &xvfb;
  std::optional<testing_support::WindowManager> openbox;
  if (xvfb.available()) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    openbox.emplace();
  }
  windowManager = openbox ? &*openbox : nullptr;
  return RUN_ALL_TESTS();
}
