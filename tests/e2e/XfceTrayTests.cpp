// SPDX-License-Identifier: GPL-3.0-or-later
// The built program on Xfce's panel with its StatusNotifier plugin (xfce4-sntray-plugin, which is
// also the watcher), under a private X server and session bus: the plugin takes the item and reads
// its menu, and then leaves it alone — it once asked a missing menu for its version about 3,400
// times a second. The calls are counted with dbus-monitor, the CPU time read from /proc.
#include "E2eSupport.h"
#include "PrivateSessionBus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace {

using namespace e2e;

// Serves twice below: as the bus name to wait for and call, and as the interface name whose
// property is read.
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// One panel holding a single plugin. The id 1 in `plugin-ids` has to match the `plugin-1` entry,
// which names sntray. The XML declaration must be the very first bytes, so the text starts right
// after the opening parenthesis.
const char* const panelConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="sntray"/>
  </property>
</channel>
)";

// User and system CPU time of a process so far, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field is the program's name in parentheses, which may itself hold spaces or
  // parentheses. Splitting therefore starts after the last `)` and its space, at the third field.
  std::istringstream fields(content.substr(content.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  // Fields are numbered from 1 as in proc(5), so the index starts at 3; 14 is user time and 15
  // system time. With 120 and 30 there, the result is 150.
  for (int index = 3; fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::stol(field);
  }
  return ticks;
}

TEST(XfceTray, ThePluginShowsTheItemAndReadsItsMenuWithoutALoop) {
  for (const char* program : {"Xvfb", "xfce4-panel", "dbus-daemon", "dbus-monitor"}) {
    if (!testing_support::programExists(program)) GTEST_SKIP() << "needs " << program;
  }
  if (!fs::exists("/usr/share/xfce4/panel/plugins/sntray.desktop")) GTEST_SKIP() << "needs xfce4-sntray-plugin";
  ASSERT_TRUE(fs::exists(pelagoBinary())) << pelagoBinary();

  // QCoreApplication keeps a reference to `argc` and uses `argv` for as long as it lives, so these
  // are static like the application itself.
  static int argc = 1;
  static char name[] = "XfceTrayTests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);

  const testing_support::TempDir home;
  fs::create_directories(home / ".config/xfce4/xfconf/xfce-perchannel-xml");
  fs::create_directories(home / "Desktop");
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  // Has to be in place before the panel starts, or it would come up without the plugin.
  testing_support::writeFile(home / ".config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml", panelConfig);
  const testing_support::XvfbServer display;
  ASSERT_TRUE(display.available());
  const testing_support::PrivateSessionBus bus;
  ASSERT_TRUE(bus.available());
  const Environment session{{"HOME", home.path().string()},
                            {"XDG_CONFIG_HOME", (home / ".config").string()},
                            {"XDG_RUNTIME_DIR", (home / "run").string()},
                            {"DBUS_SESSION_BUS_ADDRESS", bus.address().toStdString()},
                            {"QT_QPA_PLATFORM", "xcb"},
                            {"PELAGO_QT_MESSAGES", std::nullopt}};

  // Started before the panel and Pelago, so that the log also holds the plugin's first reading of
  // the menu.
  QProcess monitor;
  const fs::path monitored = home / "monitor.log";
  monitor.setStandardOutputFile(QString::fromStdString(monitored.string()));
  monitor.start(QStringLiteral("dbus-monitor"), {QStringLiteral("--address"), bus.address()});
  ASSERT_TRUE(monitor.waitForStarted(5000));
  const Process panel({"/usr/bin/xfce4-panel"}, session);
  QDBusConnection client = bus.connect(QStringLiteral("test"));
  ASSERT_TRUE(testing_support::waitUntil([&] { return client.interface()->isServiceRegistered(watcherService).value(); }, 20s))
      << "the plugin's watcher never came";

  const Process pelago({pelagoBinary().string()}, session);
  ASSERT_TRUE(pelago.waitForOutput("Waiting for screenshots...\n")) << pelago.output() << pelago.errors();
  // The name carries the process id: for process 4242 it is org.kde.StatusNotifierItem-4242-1.
  const QString item = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(pelago.pid());
  // Asks the watcher for its list of items over D-Bus. A failed call yields an empty list and so
  // false, which lets waitUntil simply try again. The list is searched as text, so an entry with
  // more after the name still matches.
  const auto registered = [&] {
    QDBusMessage get = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcherService << QStringLiteral("RegisteredStatusNotifierItems");
    const QDBusMessage reply = client.call(get, QDBus::Block, 5000);
    return reply.arguments().value(0).value<QDBusVariant>().variant().toStringList().join(' ').contains(item);
  };
  ASSERT_TRUE(testing_support::waitUntil(registered, 10s));
  // The unique connection name, such as :1.7, by which the log is searched below.
  const QString owner = client.interface()->serviceOwner(item).value();
  ASSERT_FALSE(owner.isEmpty());

  // The plugin has had its first look; from here on it may only ask now and then.
  testing_support::waitUntil([] { return false; }, 3s);
  const QByteArray first = QByteArray::fromStdString(testing_support::readFile(monitored));
  // Counts every message addressed to Pelago's connection, replies included. The trailing space
  // keeps :1.7 from also matching :1.70.
  const qsizetype before = first.count(("destination=" + owner + " ").toUtf8());
  EXPECT_NE(first.indexOf("interface=com.canonical.dbusmenu; member=GetLayout"), -1) << "the plugin never read the menu";
  const long ticksBefore = cpuTicks(pelago.pid());
  // The condition is never true, so this waits out the full 5 s.
  testing_support::waitUntil([] { return false; }, 5s);
  // The log only grows, so skipping the length read earlier leaves just what was written since.
  const QByteArray window = QByteArray::fromStdString(testing_support::readFile(monitored)).mid(first.size());
  const qsizetype calls = window.count(("destination=" + owner + " ").toUtf8());
  const long ticks = cpuTicks(pelago.pid()) - ticksBefore;
  std::cout << "calls to the item in its first 3 s: " << before << ", in the next 5 s: " << calls
            << "; Pelago's CPU time then: " << ticks << " ticks\n";
  // 50 in 5 s is ten a second; the loop of 3,400 a second would give about 17,000.
  EXPECT_LT(calls, 50) << "a loop";
  // At the usual 100 ticks a second the limit is 50 ticks.
  EXPECT_LT(ticks, sysconf(_SC_CLK_TCK) / 2) << "Pelago worked for more than half a second in 5 s";
  EXPECT_TRUE(registered()) << "the plugin dropped the item";
  EXPECT_EQ(pelago.errors(), "");
  monitor.kill();
  monitor.waitForFinished(5000);
  // Qt keeps named connections for the whole process, so this one is closed by its name, not by
  // `client` going out of scope.
  QDBusConnection::disconnectFromBus(QStringLiteral("test"));
}

}  // namespace
