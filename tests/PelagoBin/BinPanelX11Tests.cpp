// SPDX-License-Identifier: GPL-3.0-or-later
// The panel on a real X server: what a window manager reads from it (every workspace, a utility
// window kept above, its title), and that the workspace property is written before each mapping.
#include "BinTestSupport.h"
#include "PelagoBin/X11Desktop.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <gmock/gmock.h>


namespace {

testing_support::XvfbServer* server = nullptr;

using pelago::x11::connection;
xcb_atom_t atom(const char* name) { return pelago::x11::atom(connection(), name); }

// Records, in the order the server reports them, which windows got a new value of one property and
// which were mapped.
class MappingRecorder : public QAbstractNativeEventFilter {
 public:
  explicit MappingRecorder(xcb_atom_t property) : property_(property) {}

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & ~0x80) {
      case XCB_PROPERTY_NOTIFY: {
        const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
        if (change->atom == property_ && change->state == XCB_PROPERTY_NEW_VALUE) {
          events.emplace_back("property", change->window);
        }
        break;
      }
      case XCB_MAP_NOTIFY:
        events.emplace_back("map", static_cast<const xcb_map_notify_event_t*>(message)->window);
        break;
      default:
        break;
    }
    return false;
  }

  // What happened to `window`, in order.
  std::vector<std::string> of(WId window) const {
    std::vector<std::string> kinds;
    for (const auto& [kind, id] : events) {
      if (id == window) kinds.push_back(kind);
    }
    return kinds;
  }

  std::vector<std::pair<std::string, xcb_window_t>> events;

 private:
  xcb_atom_t property_;
};

class BinPanelX11Test : public bin_testing::BinTest {
 protected:
  void SetUp() override {
    if (!server->available() || !testing_support::programExists("xprop")) GTEST_SKIP() << "needs Xvfb and xprop";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  }

  std::string xprop(const char* property) const {
    return testing_support::runProgram({"xprop", "-id", std::to_string(panel().winId()), property});
  }

  // Lets Qt read the server's events until `condition` holds.
  static bool processUntil(const std::function<bool()>& condition) {
    return testing_support::waitUntil([&] {
      QApplication::processEvents();
      return condition();
    });
  }
};

TEST_F(BinPanelX11Test, AWindowManagerSeesAUtilityWindowOnEveryWorkspaceKeptAbove) {
  bin->expand(nullptr);
  ASSERT_TRUE(processUntil([&] { return panel().windowHandle()->isExposed(); }));
  EXPECT_THAT(xprop("_NET_WM_DESKTOP"), testing::HasSubstr("_NET_WM_DESKTOP(CARDINAL) = 4294967295"));
  EXPECT_THAT(xprop("_NET_WM_WINDOW_TYPE"), testing::HasSubstr("_NET_WM_WINDOW_TYPE_UTILITY"));
  EXPECT_THAT(xprop("WM_NAME"), testing::HasSubstr("\"Bin\""));
  EXPECT_THAT(xprop("_NET_WM_STATE"), testing::HasSubstr("_NET_WM_STATE_ABOVE"));
  EXPECT_THAT(xprop("WM_NORMAL_HINTS"), testing::HasSubstr("program specified minimum size: 300 by 350"));
  // The screen of this server is 1440 x 900.
  EXPECT_THAT(xprop("WM_NORMAL_HINTS"), testing::HasSubstr("user specified location: 982, 10"));
}

TEST_F(BinPanelX11Test, TheWorkspacePropertyIsWrittenBeforeEveryMapping) {
  MappingRecorder recorder(atom("_NET_WM_DESKTOP"));
  qApp->installNativeEventFilter(&recorder);

  bin->expand(nullptr);
  const WId first = panel().winId();
  ASSERT_TRUE(processUntil([&] { return recorder.of(first).size() >= 2; }));
  // Closing destroys Qt's native window; the next one gets the property before its mapping too.
  panel().close();
  bin->expand(nullptr);
  const WId second = panel().winId();
  ASSERT_TRUE(processUntil([&] { return recorder.of(second).size() >= 2; }));
  qApp->removeNativeEventFilter(&recorder);
  EXPECT_THAT(recorder.of(first), testing::ElementsAre("property", "map"));
  EXPECT_THAT(recorder.of(second), testing::ElementsAre("property", "map"));
  EXPECT_THAT(xprop("_NET_WM_DESKTOP"), testing::HasSubstr("= 4294967295"));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  testing_support::XvfbServer xvfb;
  server = &xvfb;
  // This suite needs the X11 platform; the others run offscreen.
  if (xvfb.available()) setenv("QT_QPA_PLATFORM", "xcb", 1);
  return RUN_ALL_TESTS();
}
