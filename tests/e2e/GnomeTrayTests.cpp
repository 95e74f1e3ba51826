// SPDX-License-Identifier: GPL-3.0-or-later
// The built program's tray on the real GNOME Shell, headless: with the AppIndicator extension the
// icon is in the top bar of every fresh session, Pelago started as soon as the extension's watcher is
// there (the Shell still starting up), also when the extension's first read of the item fails;
// without the extension (Debian's and Fedora's default) the Shell's own notification server gets
// Pelago's notification, which is withdrawn once the extension is turned on.
//
// Each check runs in fresh sessions of its own (WaylandSuite.h): the race it is about is at the
// Shell's start. gnome-shell and the extension are heavy peers, not among the test packages: the
// suite skips without them.
#include "E2eSupport.h"
#include "WaylandSuite.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QImage>

#include <gtest/gtest.h>

namespace {

using namespace e2e;
using testing_support::runProgram;

const char* const extension = "ubuntu-appindicators@ubuntu.com";
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
// Fewer than the ten measured by hand (see the closing notes), to stay within CI's time.
constexpr int freshSessions = 3;

std::string gnomeSkipReason() {
  if (const std::string why = testing_support::waylandLauncherSkipReason(); !why.empty()) return why;
  // GNOME Shell is too large for the CI machine's package list: a machine without it skips.
  for (const char* program : {"gnome-shell", "gnome-screenshot"}) {
    if (std::string why = testing_support::optionalPeerMissing(program, program); !why.empty()) return why;
  }
  if (!testing_support::programExists("gsettings")) return "needs gsettings";
  if (!fs::exists(fs::path("/usr/share/gnome-shell/extensions") / extension)) {
    return "optional peer gnome-shell-extension-appindicator is not installed";
  }
  return {};
}

void runInGnome(const std::string& filter, bool withExtension) {
  const testing_support::ScopedEnvironment compositor("PELAGO_WAYLAND_COMPOSITOR", "gnome-shell");
  const testing_support::ScopedEnvironment extensions("GNOME_EXTENSIONS",
                                                      withExtension ? std::optional<std::string>(extension) : std::nullopt);
  testing_support::expectPassingRunInsideWaylandSession(filter, {fs::relative(pelagoBinary(), binaryDir())});
}

TEST(GnomeTraySession, TheExtensionShowsTheIconInEveryFreshSession) {
  if (const std::string why = gnomeSkipReason(); !why.empty()) GTEST_SKIP() << why;
  for (int session = 1; session <= freshSessions; ++session) {
    SCOPED_TRACE(session);
    runInGnome("GnomeTrayTest.TheIconIsInTheTopBarWithinFiveSeconds", true);
  }
}

TEST(GnomeTraySession, WithoutTheExtensionANotificationStandsInUntilItIsTurnedOn) {
  if (const std::string why = gnomeSkipReason(); !why.empty()) GTEST_SKIP() << why;
  // The Shell's notification service is a gjs program.
  if (const std::string why = testing_support::optionalPeerMissing("gjs", "gjs"); !why.empty()) GTEST_SKIP() << why;
  runInGnome("GnomeTrayTest.TheNotificationStandsInUntilATrayAppears", false);
}

bool watcherRuns() { return QDBusConnection::sessionBus().interface()->isServiceRegistered(watcherService).value(); }

QStringList registeredItems() {
  QDBusMessage get = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << watcherService << QStringLiteral("RegisteredStatusNotifierItems");
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage) return {};
  return reply.arguments().value(0).value<QDBusVariant>().variant().toStringList();
}

// The Shell's top bar right of the clock, where the extension puts its icons.
QImage topBarRight() {
  const std::string shot = std::string(std::getenv("SESSION_DIR")) + "/shot.png";
  fs::remove(shot);
  int status = -1;
  // The suites' cache folder is not the session user's to write.
  const std::string said = runProgram({"env", "-u", "XDG_CACHE_HOME", "gnome-screenshot", "-f", shot}, &status, 10s);
  const QImage image(QString::fromStdString(shot));
  if (image.isNull()) {
    std::cout << "gnome-screenshot: status " << status << " " << said << "\n";
    return {};
  }
  return image.copy(image.width() * 5 / 8, 0, image.width() * 3 / 8, 32).convertToFormat(QImage::Format_RGB32);
}

// The bounding box of the pixels that differ between two pictures of the same place.
QRect changed(const QImage& before, const QImage& after) {
  QRect box;
  for (int y = 0; y < std::min(before.height(), after.height()); ++y) {
    for (int x = 0; x < std::min(before.width(), after.width()); ++x) {
      if (qGray(before.pixel(x, y)) - qGray(after.pixel(x, y)) > 60 || qGray(after.pixel(x, y)) - qGray(before.pixel(x, y)) > 60) {
        box |= QRect(x, y, 1, 1);
      }
    }
  }
  return box;
}

class GnomeTrayTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing_support::insideWaylandSuite()) return;
    static int argc = 1;
    static char name[] = "GnomeTrayTests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
  }

  void SetUp() override {
    if (!testing_support::insideWaylandSuite()) GTEST_SKIP() << "runs inside the sessions GnomeTraySession starts";
  }

  std::unique_ptr<Process> startPelago() {
    return std::make_unique<Process>(std::vector<std::string>{pelagoBinary().string()},
                                     Environment{{"PELAGO_WAYLAND_SUITE", std::nullopt}, {"PELAGO_QT_MESSAGES", std::nullopt}});
  }

  static std::string compositorLog() { return testing_support::readFile(fs::path(std::getenv("SESSION_DIR")) / "compositor.log"); }
};

TEST_F(GnomeTrayTest, TheIconIsInTheTopBarWithinFiveSeconds) {
  // As at a login: Pelago starts the moment the extension's watcher is there, the Shell still starting.
  ASSERT_TRUE(testing_support::waitUntil(watcherRuns, 30s)) << "the extension's watcher never came";
  // The Shell's screenshot service comes a little after the Shell.
  QImage before;
  ASSERT_TRUE(testing_support::waitUntil([&] { return !(before = topBarRight()).isNull(); }, 20s)) << "no screenshot";
  const auto started = std::chrono::steady_clock::now();
  const std::unique_ptr<Process> pelago = startPelago();
  ASSERT_TRUE(pelago->waitForOutput("Waiting for screenshots...\n")) << pelago->output() << pelago->errors();
  const std::string service = "org.kde.StatusNotifierItem-" + std::to_string(pelago->pid());
  QRect icon;
  testing_support::waitUntil(
      [&] {
        icon = changed(before, topBarRight());
        // The icon, not the placeholder of dots the extension shows for an item it could not read.
        return icon.width() >= 10 && icon.height() >= 10;
      },
      5s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  EXPECT_TRUE(icon.width() >= 10 && icon.height() >= 10)
      << "changed in the top bar: " << icon.width() << "x" << icon.height() << " after " << took.count() << " ms";
  EXPECT_TRUE(registeredItems().join(' ').toStdString().find(service) != std::string::npos)
      << registeredItems().join(' ').toStdString();
  // The extension may still fail its first read of the item while the Shell starts (its warning in
  // the log); what counts is that the icon is there in time all the same.
  const bool raced = compositorLog().find("Ubuntu-AppIndicators-WARNING") != std::string::npos;
  std::cout << "icon in the top bar " << took.count() << " ms after Pelago started"
            << (raced ? ", after the extension's failed first read" : "") << "\n";
}

TEST_F(GnomeTrayTest, TheNotificationStandsInUntilATrayAppears) {
  // A login starts the Shell's notification service with the Shell; here it is asked for by name.
  runProgram({"busctl", "--user", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "StartServiceByName", "su", "org.gnome.Shell.Notifications", "0"});
  ASSERT_TRUE(testing_support::waitUntil(
      [] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value(); },
      10s))
      << "GNOME Shell's notification service did not start";
  const std::unique_ptr<Process> pelago = startPelago();
  ASSERT_TRUE(pelago->waitForOutput("Waiting for screenshots...\n")) << pelago->output() << pelago->errors();
  // The line follows the Shell's answer: the notification is the Shell's now.
  ASSERT_TRUE(pelago->waitForOutput("No tray shows the icon: a notification offers Expand Bin and Quit.\n", 20s))
      << pelago->output();
  EXPECT_EQ(pelago->occurrences("No system tray is available"), 1) << pelago->output();

  // The user turns the extension on: its watcher comes, the item moves there and the notification goes.
  runProgram({"gsettings", "set", "org.gnome.shell", "disable-user-extensions", "false"});
  runProgram({"gsettings", "set", "org.gnome.shell", "enabled-extensions", std::string("['") + extension + "']"});
  ASSERT_TRUE(pelago->waitForOutput("A tray shows the icon: the notification is withdrawn.\n", 30s)) << pelago->output();
  EXPECT_TRUE(testing_support::waitUntil(
      [&] { return registeredItems().join(' ').contains(QStringLiteral("org.kde.StatusNotifierItem-%1").arg(pelago->pid())); },
      15s));
  EXPECT_EQ(pelago->occurrences("No tray shows the icon"), 1) << pelago->output();
  EXPECT_EQ(pelago->errors(), "");
}

}  // namespace
