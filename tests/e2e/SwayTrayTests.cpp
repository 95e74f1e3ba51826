// SPDX-License-Identifier: GPL-3.0-or-later
// The built program's tray item on sway, whose bar is a StatusNotifierWatcher and host: the item is
// registered with a bar that starts after Pelago (and again when the bar restarts), a host's
// Activate/ContextMenu at a point opens the menu there on the output holding the point, a real click
// on the icon of swaybar (at the top) and of waybar (at the bottom) opens the menu beside the bar,
// clear of its exclusive zone, next to the icon, and the icon the host reads contrasts with a black
// and with a white bar.
//
// One headless session for the whole suite (WaylandSuite.h), with two outputs side by side.
#include "E2eSupport.h"
#include "TestPictures.h"
#include "WaylandSuite.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <utility>

namespace {

using namespace e2e;
using testing_support::runProgram;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// How far (x, y) lies from the rectangle; 0 inside it.
double distance(const WindowGeometry& window, int x, int y) {
  const int dx = std::max({window.x - x, 0, x - (window.x + window.width - 1)});
  const int dy = std::max({window.y - y, 0, y - (window.y + window.height - 1)});
  return std::hypot(dx, dy);
}

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// A property read through org.freedesktop.DBus.Properties; invalid when the call fails.
QVariant property(const QString& service, const QString& path, const QString& interface, const QString& name) {
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("Get"));
  call << interface << name;
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().front().value<QDBusVariant>().variant();
}

QStringList registeredItems() {
  return property(watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService,
                  QStringLiteral("RegisteredStatusNotifierItems"))
      .toStringList();
}

bool registered(const std::string& service) {
  for (const QString& item : registeredItems()) {
    if (item.toStdString().starts_with(service)) return true;
  }
  return false;
}

// The process that owns the watcher's name; 0 while none does.
uint watcherProcess() {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (!bus->isServiceRegistered(watcherService).value()) return 0;
  return bus->servicePid(watcherService).value();
}

// The active outputs in the compositor's layout, left to right.
std::vector<Rect> outputs() {
  std::vector<Rect> found;
  const QJsonArray all = QJsonDocument::fromJson(QByteArray::fromStdString(runProgram({"swaymsg", "-t", "get_outputs", "--raw"}))).array();
  for (const QJsonValue output : all) {
    if (!output["active"].toBool()) continue;
    const QJsonObject rect = output["rect"].toObject();
    found.push_back({rect["x"].toInt(), rect["y"].toInt(), rect["width"].toInt(), rect["height"].toInt()});
  }
  std::sort(found.begin(), found.end(), [](const Rect& a, const Rect& b) { return a.x < b.x; });
  return found;
}

// The seat's pointer, driven through sway's virtual-pointer protocol (tests/support/WaylandPointer.cpp).
fs::path pointerBinary() { return binaryDir() / "tests" / "support" / "pelago-test-pointer"; }

// The visible workspaces' rectangles: each output less the bars' exclusive zones.
std::vector<Rect> workspaces() {
  std::vector<Rect> found;
  const QJsonArray all =
      QJsonDocument::fromJson(QByteArray::fromStdString(runProgram({"swaymsg", "-t", "get_workspaces", "--raw"}))).array();
  for (const QJsonValue workspace : all) {
    if (!workspace["visible"].toBool()) continue;
    const QJsonObject rect = workspace["rect"].toObject();
    found.push_back({rect["x"].toInt(), rect["y"].toInt(), rect["width"].toInt(), rect["height"].toInt()});
  }
  std::sort(found.begin(), found.end(), [](const Rect& a, const Rect& b) { return a.x < b.x; });
  return found;
}

// Moves and clicks the seat's pointer; one virtual device for the whole run.
class Pointer {
 public:
  Pointer(int layoutWidth, int layoutHeight) {
    const std::string command =
        pointerBinary().string() + " " + std::to_string(layoutWidth) + " " + std::to_string(layoutHeight) + " >/dev/null";
    pipe_ = popen(command.c_str(), "w");
  }
  ~Pointer() {
    if (pipe_ != nullptr) pclose(pipe_);
  }
  Pointer(const Pointer&) = delete;
  Pointer& operator=(const Pointer&) = delete;

  void clickAt(int x, int y) {
    std::fprintf(pipe_, "move %d %d\nclick\n", x, y);
    std::fflush(pipe_);
  }
  // Two clicks 60 ms apart at (x, y).
  void doubleClickAt(int x, int y) {
    std::fprintf(pipe_, "move %d %d\nclick\nclick\n", x, y);
    std::fflush(pipe_);
  }

 private:
  FILE* pipe_ = nullptr;
};

TEST(TraySession, RunsTheTrayChecksInsideSway) {
  if (const std::string why = testing_support::waylandLauncherSkipReason(); !why.empty()) GTEST_SKIP() << why;
  for (const char* program : {"swaybar", "swaymsg", "xdotool", "waybar"}) {
    if (!testing_support::programExists(program)) GTEST_SKIP() << "needs " << program;
  }
  ASSERT_TRUE(fs::exists(pelagoBinary())) << pelagoBinary();
  const testing_support::ScopedEnvironment outputs("WLR_HEADLESS_OUTPUTS", "2");
  testing_support::expectPassingRunInsideWaylandSession(
      "SwayTrayTest.*", {fs::relative(pelagoBinary(), binaryDir()), fs::relative(pointerBinary(), binaryDir())});
}

// Inside the session: WAYLAND_DISPLAY, DISPLAY (XWayland) and the session bus are the session's.
class SwayTrayTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing_support::insideWaylandSuite()) return;
    // QtDBus wants an application object.
    static int argc = 1;
    static char name[] = "SwayTrayTests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    for (const fs::path& entry : fs::directory_iterator(std::getenv("XDG_RUNTIME_DIR"))) {
      if (entry.filename().string().starts_with("sway-ipc.")) setenv("SWAYSOCK", entry.c_str(), 1);
    }
    // The bar comes up after Pelago, as a panel may at login: the session's first bar goes.
    uint bar = 0;
    testing_support::waitUntil([&] { return (bar = watcherProcess()) != 0; }, 10s);
    if (bar != 0) kill(static_cast<pid_t>(bar), SIGTERM);
    barStopped_ = bar != 0 && testing_support::waitUntil([] { return watcherProcess() == 0; }, 5s);
    pelago_ = std::make_unique<Process>(std::vector<std::string>{pelagoBinary().string()},
                                        Environment{{"PELAGO_WAYLAND_SUITE", std::nullopt}, {"PELAGO_QT_MESSAGES", std::nullopt}});
    pelago_->waitForOutput("Waiting for screenshots...\n");
    runProgram({"swaymsg", "-q", "reload"});  // starts the bar again
    service_ = "org.kde.StatusNotifierItem-" + std::to_string(pelago_->pid()) + "-1";
  }

  void SetUp() override {
    if (!testing_support::insideWaylandSuite()) GTEST_SKIP() << "runs inside the session TraySession starts";
    ASSERT_TRUE(pelago_->waitForOutput("Waiting for screenshots...\n")) << pelago_->output() << pelago_->errors();
    ASSERT_TRUE(testing_support::waitUntil([] { return registered(service_); }, 10s))
        << registeredItems().join(' ').toStdString();
  }

  static inline bool barStopped_ = false;
  static inline std::unique_ptr<Process> pelago_;
  static inline std::string service_;
};

TEST_F(SwayTrayTest, TheItemIsRegisteredWithABarThatStartsLaterAndAgainWhenItRestarts) {
  // SetUp has seen it registered with the bar that started after Pelago.
  ASSERT_TRUE(barStopped_) << "the bar ran on when Pelago started";
  EXPECT_EQ(pelago_->occurrences("No system tray is available"), 1) << pelago_->output();
  const uint barBefore = watcherProcess();
  // A reload replaces the bar, and with it the watcher, which knows nothing of items registered before.
  ASSERT_EQ(runProgram({"swaymsg", "-q", "reload"}).size(), 0u);
  ASSERT_TRUE(testing_support::waitUntil(
      [&] {
        const uint now = watcherProcess();
        return now != 0 && now != barBefore;
      },
      10s))
      << "the bar did not restart";
  EXPECT_TRUE(testing_support::waitUntil([] { return registered(service_); }, 10s))
      << registeredItems().join(' ').toStdString();
  EXPECT_EQ(pelago_->errors(), "");
}

struct ClickCase {
  const char* method;
  int output;           // the output the point lies on
  double across, down;  // where on it, as fractions of its width and height
};

TEST_F(SwayTrayTest, TheHostsClickOpensTheMenuThereOnTheOutputHoldingIt) {
  const std::vector<Rect> screens = outputs();
  ASSERT_EQ(screens.size(), 2u) << "the session has two outputs";
  for (const ClickCase& click : {ClickCase{"Activate", 0, 0.5, 0.01}, ClickCase{"ContextMenu", 0, 0.995, 0.01},
                                 ClickCase{"Activate", 1, 0.4, 0.01}, ClickCase{"SecondaryActivate", 0, 0.1, 0.99}}) {
    const Rect& screen = screens[static_cast<size_t>(click.output)];
    const int x = screen.x + static_cast<int>(click.across * (screen.width - 1));
    const int y = screen.y + static_cast<int>(click.down * (screen.height - 1));
    SCOPED_TRACE(std::string(click.method) + " at " + std::to_string(x) + "," + std::to_string(y));
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromStdString(service_), QStringLiteral("/StatusNotifierItem"),
                                                       itemInterface, QString::fromLatin1(click.method));
    call << x << y;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    std::optional<WindowGeometry> menu;
    ASSERT_TRUE(testing_support::waitUntil([&] { return (menu = visiblePelagoWindow(200)).has_value(); }, 5s)) << "no menu";
    EXPECT_LE(distance(*menu, x, y), 50) << "menu at " << menu->x << "," << menu->y << " " << menu->width << "x" << menu->height;
    EXPECT_TRUE(screen.contains(menu->x, menu->y) && screen.contains(menu->x + menu->width - 1, menu->y + menu->height - 1))
        << "menu at " << menu->x << "," << menu->y << " " << menu->width << "x" << menu->height;
    ASSERT_EQ(runProgram({"xdotool", "key", "Escape"}).size(), 0u);
    ASSERT_TRUE(testing_support::waitUntil([] { return !visiblePelagoWindow(200); }, 5s)) << "Escape left the menu open";
  }
}

// The free area of the first output, once `ready` holds for it.
std::optional<Rect> freeArea(const std::function<bool(const Rect& free, const Rect& screen)>& ready) {
  std::optional<Rect> free;
  testing_support::waitUntil(
      [&] {
        const std::vector<Rect> areas = workspaces();
        const std::vector<Rect> screens = outputs();
        if (areas.empty() || screens.empty() || !ready(areas.front(), screens.front())) return false;
        free = areas.front();
        return true;
      },
      10s);
  return free;
}

// Clicks the bar whose middle is at `barY` at each of `xs` in turn until a click opens the menu; returns
// the menu and where that click was.
std::optional<std::pair<WindowGeometry, int>> clickTheBarsIcon(Pointer& pointer, const std::vector<int>& xs, int barY) {
  for (const int x : xs) {
    pointer.clickAt(x, barY);
    std::optional<WindowGeometry> menu;
    if (testing_support::waitUntil([&] { return (menu = visiblePelagoWindow(200)).has_value(); }, 1500ms)) {
      return std::make_pair(*menu, x);
    }
  }
  return std::nullopt;
}

// swaybar (at the top, its tray at the right end) names the click's point in its bar; waybar 0.9.17 (at
// the bottom, its tray in the middle) names it inside the icon's widget. Either way the menu opens
// beside the bar, clear of the zone the bar keeps for itself, next to the icon; another click on the
// icon closes it, and a double click leaves it open.
TEST_F(SwayTrayTest, AClickOnABarsIconOpensTheMenuBesideTheBarNextToTheIcon) {
  const std::vector<Rect> screens = outputs();
  ASSERT_EQ(screens.size(), 2u);
  const Rect& screen = screens[0];
  Pointer pointer(screens[1].x + screens[1].width, screen.height);
  const auto check = [&](const char* bar, const Rect& free, const std::vector<int>& xs, int barY) {
    SCOPED_TRACE(bar);
    const auto opened = clickTheBarsIcon(pointer, xs, barY);
    ASSERT_TRUE(opened) << "no click where the icon should be opened the menu";
    const auto& [menu, clickX] = *opened;
    const std::string where = "menu at " + std::to_string(menu.x) + "," + std::to_string(menu.y) + " " +
                              std::to_string(menu.width) + "x" + std::to_string(menu.height) + ", click at " +
                              std::to_string(clickX) + "," + std::to_string(barY) + ", free area y " +
                              std::to_string(free.y) + " height " + std::to_string(free.height);
    EXPECT_GE(menu.y, free.y) << where;
    EXPECT_LE(menu.y + menu.height, free.y + free.height) << where;
    EXPECT_LE(distance(menu, clickX, barY), 40) << where;
    // Another click on the icon, later than a double click's second, closes the menu.
    std::this_thread::sleep_for(600ms);
    pointer.clickAt(clickX, barY);
    EXPECT_TRUE(testing_support::waitUntil([] { return !visiblePelagoWindow(200); }, 5s)) << "a second click left it open";
    std::this_thread::sleep_for(600ms);
    // A double click leaves it open.
    pointer.doubleClickAt(clickX, barY);
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(visiblePelagoWindow(200).has_value()) << "a double click left the menu closed";
    ASSERT_EQ(runProgram({"xdotool", "key", "Escape"}).size(), 0u);
    ASSERT_TRUE(testing_support::waitUntil([] { return !visiblePelagoWindow(200); }, 5s)) << "Escape left the menu open";
    std::this_thread::sleep_for(600ms);
  };

  const std::optional<Rect> besideSwaybar = freeArea([](const Rect& free, const Rect&) { return free.y > 0; });
  ASSERT_TRUE(besideSwaybar) << "swaybar keeps no zone";
  const int right = screen.x + screen.width;
  check("swaybar", *besideSwaybar, {right - 10, right - 16, right - 24, right - 34}, besideSwaybar->y / 2);

  // waybar alone at the bottom of the first output, its tray in the middle, where no guess of the
  // icon's place from the bar's ends would find it; swaybar hidden (its watcher stays).
  ASSERT_EQ(runProgram({"swaymsg", "-q", "bar", "mode", "invisible"}).size(), 0u);
  const fs::path config = fs::path(std::getenv("SESSION_DIR")) / "waybar.json";
  testing_support::writeFile(config, R"({"position": "bottom", "height": 26, "output": "HEADLESS-1",
      "modules-left": [], "modules-center": ["tray"], "modules-right": [], "tray": {"icon-size": 16}})");
  Process waybar({"/usr/bin/waybar", "-c", config.string()}, {});
  const std::optional<Rect> besideWaybar =
      freeArea([](const Rect& free, const Rect& output) { return free.y == 0 && free.height < output.height; });
  ASSERT_TRUE(besideWaybar) << "waybar keeps no zone: " << waybar.errors();
  const int middle = screen.x + screen.width / 2;
  check("waybar", *besideWaybar, {middle, middle - 6, middle + 6, middle - 12, middle + 12},
        (besideWaybar->height + screen.height) / 2);
  ASSERT_EQ(runProgram({"swaymsg", "-q", "bar", "mode", "dock"}).size(), 0u);
}

TEST_F(SwayTrayTest, TheIconTheHostReadsContrastsWithBlackAndWhiteBars) {
  const QVariant value = property(QString::fromStdString(service_), QStringLiteral("/StatusNotifierItem"), itemInterface,
                                  QStringLiteral("IconPixmap"));
  ASSERT_TRUE(value.canConvert<QDBusArgument>());
  const QDBusArgument pixmaps = value.value<QDBusArgument>();
  ASSERT_EQ(pixmaps.currentSignature(), "a(iiay)");
  int count = 0;
  pixmaps.beginArray();
  while (!pixmaps.atEnd()) {
    int width = 0, height = 0;
    QByteArray bytes;
    pixmaps.beginStructure();
    pixmaps >> width >> height >> bytes;
    pixmaps.endStructure();
    ++count;
    SCOPED_TRACE(width);
    ASSERT_GT(width, 0);
    ASSERT_EQ(bytes.size(), qsizetype{width} * height * 4);
    // ARGB, one byte each, alpha first, as hosts read it.
    QImage image(width, height, QImage::Format_ARGB32);
    const auto byte = [&](int i) { return static_cast<unsigned char>(bytes[i]); };
    for (int i = 0; i < width * height; ++i) {
      image.setPixel(i % width, i / width, qRgba(byte(4 * i + 1), byte(4 * i + 2), byte(4 * i + 3), byte(4 * i)));
    }
    EXPECT_GT(testing_support::shareContrastingWith(image, Qt::black), 0.3);
    EXPECT_GT(testing_support::shareContrastingWith(image, Qt::white), 0.3);
  }
  pixmaps.endArray();
  EXPECT_GE(count, 3) << "renderings for hosts of several sizes";
}

}  // namespace
