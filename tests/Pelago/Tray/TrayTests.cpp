// SPDX-License-Identifier: GPL-3.0-or-later
// Which tray item runs and what stands in for it, on a private session bus with a watcher and a
// notification server of the test's own (each on a connection of its own, as a panel and a
// notification daemon are): the StatusNotifierItem and its dbusmenu when a watcher runs, the XEmbed
// item replaced once one appears, a squatted bus name, an item a watcher dropped, the tool tip, and
// the notification shown while no host shows the icon and withdrawn when one appears.
#include "Pelago/Tray/DBusMenuExporter.h"
#include "Pelago/Tray/PelagoIcon.h"
#include "Pelago/Tray/StatusItem.h"
#include "Pelago/Tray/StatusNotifierItem.h"
#include "Pelago/Tray/Tray.h"

#include "TrayTestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QMenu>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using app_testing::pumpFor;
using app_testing::pumpUntil;
using pelago::PanelWatchStatus;
using pelago::StatusItem;
using pelago::Tray;

// The name that startWatcher claims on the panel's connection. Whether anyone owns it when the
// tray is shown decides which kind of item the tests below expect.
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

// A StatusNotifierWatcher as panels run it; with or without a host.
class FakeWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)

 public:
  // Arguments of the registration calls in order of arrival, repeats included, so its size counts
  // the calls and not the different items.
  QStringList registrations;
  // Written directly, it takes effect without a signal, which suits a host that was there before
  // the tray. RegisterStatusNotifierHost is the way to have one appear later.
  bool host = false;

  bool hostRegistered() const { return host; }
  QStringList items() const { return registrations; }
  int protocolVersion() const { return 0; }

 public slots:  // NOLINT: exported as the interface's methods
  // A repeated name is appended again on purpose: the test of dropped items tells a new
  // registration from an old one by the length of this list alone.
  void RegisterStatusNotifierItem(const QString& service) { registrations.append(service); }
  // The flag is set before the signal goes out, so a client that answers the signal by reading
  // IsStatusNotifierHostRegistered sees true.
  void RegisterStatusNotifierHost(const QString&) {
    host = true;
    emit StatusNotifierHostRegistered();
  }

 signals:
  void StatusNotifierItemRegistered(const QString& service);
  // Tests emit this themselves to play a watcher that loses an item; nothing in this class emits
  // it, and the registrations list stays as it was.
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();
};

// org.freedesktop.Notifications as a daemon serves it.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  // One Notify call. The fields must stay in this order, as Notify fills them by position; the
  // timeout starts at -1 so that it differs from the 0 the tray is expected to send.
  struct Shown {
    QString summary, body;
    QStringList actions;
    QVariantMap hints;
    int timeout = -1;
  };
  std::vector<Shown> shown;
  std::vector<uint> closed;

 public slots:  // NOLINT: exported as the interface's methods
  QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
  // The application name, the id to replace and the icon are ignored, so a call meant to replace a
  // notification would show up as a second entry in the list.
  uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int timeout) {
    shown.push_back({summary, body, actions, hints, timeout});
    // Ids follow the length of the list after the append: the first notification gets 1 + 40 = 41,
    // the number the tests use when they invoke actions and check what was closed.
    return static_cast<uint>(shown.size()) + 40;
  }
  // Any id is recorded, even one that was never given out, so a wrong withdrawal shows in the
  // list. Reason 3 is the protocol's code for a notification closed by this call.
  void CloseNotification(uint id) {
    closed.push_back(id);
    emit NotificationClosed(id, 3);
  }

 signals:
  void ActionInvoked(uint id, const QString& action);
  void NotificationClosed(uint id, uint reason);
};

// Puts the tray, the watcher and the notification server on three connections of one private bus,
// so they talk through the bus although they share a process and a thread. A test starts the
// services it needs, then calls makeTray; starting them in another order is itself a test case.
class TrayTest : public tray_testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    // A failed base set-up ends only the base function, so the check is needed to keep the
    // connections from being made without a bus.
    if (setUpFailed()) return;
    app_ = connect(QStringLiteral("app"));
    panel_ = connect(QStringLiteral("panel"));
    daemon_ = connect(QStringLiteral("daemon"));
    menu_ = std::make_unique<QMenu>();
    menu_->addAction(QStringLiteral("Expand Bin"));
    login_ = menu_->addAction(QStringLiteral("Launch at Login"));
    login_->setCheckable(true);
  }

  // The tray goes first because it was given a plain pointer to the menu and uses the app
  // connection; the menu follows, and the base class's own tear-down comes last.
  void TearDown() override {
    tray_.reset();
    menu_.reset();
    PrivateBusTest::TearDown();
  }

  // The object is exported before the name is claimed. A tray that is already waiting reacts to
  // the name, and must find the object behind it at that moment.
  void startWatcher() {
    ASSERT_TRUE(panel_.registerObject(watcherPath, &watcher_, QDBusConnection::ExportAllContents));
    ASSERT_TRUE(panel_.registerService(watcherService));
  }
  void startNotifications() {
    ASSERT_TRUE(daemon_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications_,
                                       QDBusConnection::ExportAllContents));
    ASSERT_TRUE(daemon_.registerService(QStringLiteral("org.freedesktop.Notifications")));
  }
  // The watched folder is Desktop under the real home directory, which is why the tests expect to
  // read ~/Desktop. The two commands only count their calls, so a test can tell which notification
  // button arrived and how often.
  void makeTray() {
    tray_ = std::make_unique<Tray>(app_, Tray::MenuExport{menu_.get(), [](const QAction&) { return true; }, [] {}},
                                   pelago::TrayNotification::Commands{[this] { ++expandBins_; }, [this] { ++quits_; }});
    tray_->setWatch(QDir::homePath().toStdString() + "/Desktop", PanelWatchStatus::on);
    tray_->show(pelago::PelagoIcon::make());
  }
  // The cast is unchecked, so this may be called only while the item is a StatusNotifierItem.
  // Tests establish that first, by the item's kind or by a registration that has come in.
  QString itemService() const { return static_cast<pelago::StatusNotifierItem&>(tray_->item()).serviceName(); }

  // Reads a property as a panel would, over the bus. The call is asynchronous because the item
  // answers from this same thread: a blocking call would hold up the event loop that has to
  // produce the reply.
  QVariant itemProperty(const char* name) {
    QDBusMessage get = QDBusMessage::createMethodCall(itemService(), QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QString::fromLatin1(name);
    QDBusPendingCall pending = panel_.asyncCall(get);
    pumpUntil([&] { return pending.isFinished(); }, 5s);
    // Without a usable reply, value(0) and the conversion yield an invalid QVariant, so the
    // caller's expectation fails and nothing is read out of range.
    return pending.reply().arguments().value(0).value<QDBusVariant>().variant();
  }

  // QDBusConnection has no default constructor, hence the initialisers; SetUp assigns the
  // connections that the tests use.
  QDBusConnection app_{QString()}, panel_{QString()}, daemon_{QString()};
  FakeWatcher watcher_;
  FakeNotifications notifications_;
  std::unique_ptr<QMenu> menu_;
  QAction* login_ = nullptr;
  std::unique_ptr<Tray> tray_;
  int expandBins_ = 0, quits_ = 0;
};

TEST_F(TrayTest, WithAWatcherTheItemIsAStatusNotifierItemWithTheMenuAndTheToolTip) {
  startWatcher();
  // Set before the tray exists, so the tray finds a host from the start and has no reason to show
  // the notification.
  watcher_.host = true;
  makeTray();
  ASSERT_EQ(tray_->item().kind(), StatusItem::Kind::statusNotifier);
  ASSERT_TRUE(pumpUntil([&] { return watcher_.registrations.contains(itemService()); }));
  EXPECT_EQ(itemProperty("Menu").value<QDBusObjectPath>().path(), pelago::DBusMenuExporter::objectPath);
  // The menu is there, on the item's own connection.
  const tray_testing::BusctlRun layout =
      tray_testing::busctl(*bus_, {QStringLiteral("call"), itemService(), pelago::DBusMenuExporter::objectPath,
                     QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"), QStringLiteral("iias"),
                     QStringLiteral("--"), QStringLiteral("0"), QStringLiteral("-1"), QStringLiteral("0")});
  // The call asked for the layout below item 0, the root, at depth -1, meaning all levels, with an
  // empty list of property names. The "--" keeps busctl from reading -1 as an option.
  EXPECT_EQ(layout.exitCode, 0) << layout.errors.toStdString();
  EXPECT_NE(layout.output.indexOf("Launch at Login"), -1) << layout.output.toStdString();

  // It has to be const: the const overloads of beginStructure and beginArray read, while the
  // others are for writing. The fields can only be taken in the order they were sent: icon name,
  // array of pictures, title, description.
  const QDBusArgument toolTip = itemProperty("ToolTip").value<QDBusArgument>();
  QString iconName, title, description;
  toolTip.beginStructure();
  toolTip >> iconName;
  toolTip.beginArray();
  // The pictures are not checked, but each must be read through and closed, since the title comes
  // after the array.
  while (!toolTip.atEnd()) {
    toolTip.beginStructure();
    int width = 0, height = 0;
    QByteArray bytes;
    toolTip >> width >> height >> bytes;
    toolTip.endStructure();
  }
  toolTip.endArray();
  toolTip >> title >> description;
  toolTip.endStructure();
  EXPECT_EQ(title, QStringLiteral("Pelago \u2014 watching ~/Desktop"));
  // In this state the text names the problem and leaves out the folder.
  EXPECT_EQ(Tray::toolTip("/srv/shots", PanelWatchStatus::permission), QStringLiteral("Pelago \u2014 Permission Needed"));
  EXPECT_EQ(Tray::displayed(QDir::homePath().toStdString()), "~");
  // Home is shortened only at the end of a path component: with home /home/u, the path
  // /home/u-other/Desktop begins with the same characters but must stay as it is.
  EXPECT_EQ(Tray::displayed(QDir::homePath().toStdString() + "-other/Desktop"), QDir::homePath() + "-other/Desktop");
}

TEST_F(TrayTest, AWatcherThatStartsLaterReplacesTheXEmbedItem) {
  makeTray();
  EXPECT_EQ(tray_->item().kind(), StatusItem::Kind::xembed);
  startWatcher();
  // The kind is awaited before itemService is called, because the cast in there does not hold for
  // the XEmbed item.
  ASSERT_TRUE(pumpUntil([&] { return tray_->item().kind() == StatusItem::Kind::statusNotifier; }));
  ASSERT_TRUE(pumpUntil([&] { return watcher_.registrations.contains(itemService()); }));
  // The icon was given to show() while the XEmbed item was in place, so the replacement must have
  // received it from the tray.
  EXPECT_FALSE(tray_->item().icon().isNull());
}

TEST_F(TrayTest, ANameAnotherClientHoldsIsPassedOver) {
  startWatcher();
  // Whoever holds our next names: the item takes the first one left.
  QDBusConnection squatter = bus_->connect(QStringLiteral("squatter"));
  QStringList squatted;
  for (int n = 1; n <= 8; ++n) {
    const QString name = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(n);
    // A name that is already owned is refused and left out of the list, so the list holds exactly
    // the names the squatter has.
    if (squatter.registerService(name)) squatted.append(name);
  }
  makeTray();
  ASSERT_EQ(tray_->item().kind(), StatusItem::Kind::statusNotifier);
  EXPECT_FALSE(squatted.contains(itemService())) << itemService().toStdString();
  EXPECT_TRUE(pumpUntil([&] { return watcher_.registrations.contains(itemService()); }));
  // Qt keeps named connections in a table for the whole process; without this the connection and
  // its names would outlive the test.
  QDBusConnection::disconnectFromBus(QStringLiteral("squatter"));
}

TEST_F(TrayTest, AnItemTheWatcherDropsRegistersAgainAFewTimes) {
  startWatcher();
  makeTray();
  ASSERT_TRUE(pumpUntil([&] { return watcher_.registrations.size() == 1; }));
  const QString service = itemService();
  // Odd rounds append the object path and even rounds send the bare name, so both spellings must
  // be recognised.
  for (int drop = 1; drop <= 5; ++drop) {
    // Watchers name the item by its bus name, some with its path.
    emit watcher_.StatusNotifierItemUnregistered(drop % 2 == 0 ? service : service + QStringLiteral("/StatusNotifierItem"));
    // One registration from the start plus one for each drop: after the third drop the list must
    // reach 4. Waiting here gives every drop its own answer before the next is sent.
    ASSERT_TRUE(pumpUntil([&] { return watcher_.registrations.size() == drop + 1; }, 10s)) << drop;
  }
  // Five more registrations and no more, so that a host that always drops the item is not pressed for ever.
  emit watcher_.StatusNotifierItemUnregistered(service);
  // That nothing comes can only be shown by letting time pass; the total stays at 1 + 5 = 6.
  pumpFor(5s);
  EXPECT_EQ(watcher_.registrations.size(), 6);
  // Someone else's item is not ours.
  emit watcher_.StatusNotifierItemUnregistered(service + QStringLiteral("0"));
  pumpFor(700ms);
  EXPECT_EQ(watcher_.registrations.size(), 6);
}

TEST_F(TrayTest, WithoutAHostANotificationStandsInUntilOneAppears) {
  startWatcher();  // a watcher without a host shows nothing
  startNotifications();
  makeTray();
  ASSERT_TRUE(pumpUntil([&] { return !notifications_.shown.empty(); }, Tray::noticeDelay + 5s));
  // Goes on a little after the first notification, so that a second one would be caught by the
  // count below.
  pumpFor(300ms);
  ASSERT_EQ(notifications_.shown.size(), 1u);
  const FakeNotifications::Shown& shown = notifications_.shown.front();
  EXPECT_EQ(shown.summary, pelago::TrayNotification::summary());
  EXPECT_NE(shown.body.indexOf(QStringLiteral("~/Desktop")), -1) << shown.body.toStdString();
  // The protocol sends actions as a flat list of pairs, key then label; the keys are what
  // ActionInvoked brings back.
  EXPECT_EQ(shown.actions, (QStringList{"expand-bin", "Expand Bin", "quit", "Quit"}));
  // A resident notification stays after an action is used, so one notification can serve both
  // buttons, and a timeout of 0 means it does not expire by itself.
  EXPECT_EQ(shown.hints.value(QStringLiteral("resident")).toBool(), true);
  EXPECT_EQ(shown.timeout, 0);

  emit notifications_.ActionInvoked(41, QStringLiteral("expand-bin"));
  emit notifications_.ActionInvoked(41, QStringLiteral("quit"));
  emit notifications_.ActionInvoked(7, QStringLiteral("quit"));  // not ours
  // Signals from one sender arrive in order, so once quit has been counted the expand-bin sent
  // before it has been counted too.
  ASSERT_TRUE(pumpUntil([&] { return quits_ == 1; }));
  EXPECT_EQ(expandBins_, 1);

  watcher_.RegisterStatusNotifierHost(QStringLiteral("org.kde.StatusNotifierHost-1"));
  ASSERT_TRUE(pumpUntil([&] { return !notifications_.closed.empty(); }));
  // Exactly one withdrawal, of the id that Notify returned.
  EXPECT_EQ(notifications_.closed, std::vector<uint>{41});
  EXPECT_EQ(notifications_.shown.size(), 1u);
}

TEST_F(TrayTest, WithAHostNoNotificationIsShown) {
  startWatcher();
  watcher_.host = true;
  startNotifications();
  makeTray();
  // Waits past the delay after which the notification would have come; a shorter wait would pass
  // whatever the tray does.
  pumpFor(Tray::noticeDelay + 1s);
  EXPECT_TRUE(notifications_.shown.empty());
}

}  // namespace

#include "TrayTests.moc"
