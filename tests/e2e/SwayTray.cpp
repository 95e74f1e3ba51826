// The built program's tray item on sway, whose bar is a StatusNotifierWatcher and host: the item is
// registered with a bar that starts after Pelago (and again when the bar restarts), a host's
// Activate/ContextMenu at a point
// opens the menu there on the output holding the point, and the icon the host reads contrasts with a
// black and with a white bar.
//
// One headless session for the whole program (tests/support/wayland-session, two outputs side by
// side): started as root by CTest, this program copies itself and `pelago` where the session's
// unprivileged user can run them and runs that copy inside the session, where the tests run.
#include "E2eSupport.h"
#include "TestPictures.h"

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
#include <spawn.h>

namespace {

using namespace e2e;
using testing_support::runProgram;

const char* const insideVariable = "PELAGO_SWAY_SESSION";
const char* const stagedPelagoVariable = "PELAGO_STAGED_PELAGO";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Why the tests cannot run here, or empty.
std::string missingPrerequisite() {
  if (geteuid() != 0) return "needs root (the session runs in private namespaces)";
  for (const char* program : {"sway", "swaybar", "swaymsg", "Xwayland", "dbus-daemon", "xdotool", "unshare", "setpriv"}) {
    if (!testing_support::programExists(program)) return std::string("needs ") + program;
  }
  return {};
}

std::string skipReason;

// Runs the staged copy of this program inside a session; returns its exit status.
int runInSession(const std::vector<std::string>& arguments) {
  char stagingTemplate[] = "/tmp/pelago-sway-tray.XXXXXX";
  if (mkdtemp(stagingTemplate) == nullptr) return 1;
  const fs::path staging = stagingTemplate;
  fs::permissions(staging, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  const fs::path self = staging / "e2e.SwayTray", pelago = staging / "pelago";
  fs::copy_file("/proc/self/exe", self);
  fs::copy_file(pelagoBinary(), pelago);

  const fs::path script = fs::path(environment("PELAGO_SOURCE_DIR")) / "tests" / "support" / "wayland-session";
  std::vector<std::string> command{script.string(), "sway", "--", self.string()};
  command.insert(command.end(), arguments.begin() + 1, arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : command) argv.push_back(argument.data());
  argv.push_back(nullptr);
  setenv(insideVariable, "1", 1);
  setenv(stagedPelagoVariable, pelago.c_str(), 1);
  setenv("SESSION_BIND", staging.c_str(), 1);
  setenv("WLR_HEADLESS_OUTPUTS", "2", 1);
  pid_t child = -1;
  int status = -1;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) == 0) waitpid(child, &status, 0);
  fs::remove_all(staging);
  if (!WIFEXITED(status)) return 1;
  if (WEXITSTATUS(status) == 125) std::fprintf(stderr, "the sway session did not start\n");
  return WEXITSTATUS(status);
}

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

class SwayTrayTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!skipReason.empty()) return;
    for (const fs::path& entry : fs::directory_iterator(environment("XDG_RUNTIME_DIR"))) {
      if (entry.filename().string().starts_with("sway-ipc.")) setenv("SWAYSOCK", entry.c_str(), 1);
    }
    // The bar comes up after Pelago, as a panel may at login: the session's first bar goes.
    uint bar = 0;
    testing_support::waitUntil([&] { return (bar = watcherProcess()) != 0; }, 10s);
    if (bar != 0) kill(static_cast<pid_t>(bar), SIGTERM);
    barStopped_ = bar != 0 && testing_support::waitUntil([] { return watcherProcess() == 0; }, 5s);
    pelago_ = std::make_unique<Process>(std::vector<std::string>{environment(stagedPelagoVariable)},
                                        Environment{{"PELAGO_QT_MESSAGES", std::nullopt}});
    pelago_->waitForOutput("Waiting for screenshots...\n");
    runProgram({"swaymsg", "-q", "reload"});  // starts the bar again
    service_ = "org.kde.StatusNotifierItem-" + std::to_string(pelago_->pid()) + "-1";
  }

  void SetUp() override {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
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

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  testing::InitGoogleTest(&argc, argv);
  if (environment(insideVariable).empty()) {
    skipReason = missingPrerequisite();
    if (skipReason.empty()) return runInSession(arguments);
  }
  // QtDBus wants an application object.
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
