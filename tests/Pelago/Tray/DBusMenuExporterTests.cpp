// SPDX-License-Identifier: GPL-3.0-or-later
// The menu's commands as a com.canonical.dbusmenu menu, through a real (private) session bus: the
// layout and properties busctl reads with its own parser, the signals a host receives when the
// menu changes (exactly what changed, nothing when nothing did, so that no host is driven into a
// loop), the events that trigger actions, and the errors for ids that do not exist.
#include "Pelago/Tray/DBusMenuExporter.h"

#include "TrayTestSupport.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using app_testing::pumpFor;
using app_testing::pumpUntil;
using pelago::DBusMenuExporter;
using tray_testing::busctl;

// Exports a small menu on one connection to a private bus and examines it from outside, as a host
// would. Reads go through busctl and its JSON output, while plain method calls and signals use a
// second connection, whose signals end up in a recorder. The exporter lives on the test's own
// thread, so whatever waits for it has to keep the event loop running. The tests change the
// actions directly, then compare the recorded signals or a fresh layout with what they expect.
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// One item as busctl read it: its id and its properties as "name" -> JSON value.
struct ReadItem {
  int id = 0;
  QJsonObject properties;
  // busctl wraps a variant as {"type": ..., "data": ...}; this unwraps it. For a missing property
  // toString() gives an empty text, and toInt(-1) or toBool(true) give their fallback, which is
  // how tests tell absent from sent.
  QJsonValue operator[](const char* name) const { return properties[QString::fromLatin1(name)].toObject()["data"]; }
  bool has(const char* name) const { return properties.contains(QString::fromLatin1(name)); }
};

struct ReadLayout {
  uint revision = 0;
  ReadItem root;
  std::vector<ReadItem> children;
};

// A node is [id, properties, children]; the children are left to layout().
ReadItem readItem(const QJsonArray& node) { return {node[0].toInt(), node[1].toObject()}; }

// A layout signal or call the test receives as a separate client of the bus.
struct Received {
  QString member;
  QList<QVariant> arguments;
};

// Has Q_OBJECT inside a .cpp file, so the .moc include at the end of the file is needed for it to
// link.
class Recorder : public QObject {
  Q_OBJECT

 public:
  std::vector<Received> received;

 public slots:  // NOLINT: QtDBus delivers signals to slots
  // Taking the whole message lets one slot serve signals with different argument lists.
  void signal(const QDBusMessage& message) { received.push_back({message.member(), message.arguments()}); }
};

class DBusMenuExporterTest : public tray_testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    // A skip or fatal failure in the base SetUp() returns from that function alone, so it has to
    // be asked for here before the bus is used.
    if (setUpFailed()) return;
    server_ = connect(QStringLiteral("server"));
    client_ = connect(QStringLiteral("client"));
    ASSERT_TRUE(server_.isConnected() && client_.isConnected());
    menu_ = std::make_unique<QMenu>();

    // Seven children come out of this menu: Expand Bin, a separator, the folder, a separator, the
    // login item, the approval item and Quit. Tests below rely on that count.
    expand_ = menu_->addAction(QStringLiteral("Expand Bin"));
    menu_->addSeparator();
    report_ = menu_->addAction(QStringLiteral("Status: Active"));
    report_->setEnabled(false);
    auto* view = new QWidgetAction(menu_.get());
    view->setDefaultWidget(new QLabel(QStringLiteral("a view")));
    menu_->addAction(view);
    menu_->addSeparator();  // after only what is not exported: dropped
    folder_ = menu_->addAction(QStringLiteral("Open &Screenshot_Folder"));
    menu_->addSeparator();
    login_ = menu_->addAction(QStringLiteral("Launch at Login"));
    login_->setCheckable(true);
    approval_ = menu_->addAction(QStringLiteral("Turn On in Startup Applications\u2026"));
    // Hidden, yet still part of the exported layout, where it carries visible = false.
    approval_->setVisible(false);
    quit_ = menu_->addAction(QStringLiteral("Quit"));
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    menu_->addSeparator();  // trailing: dropped

    exporter_ = std::make_unique<DBusMenuExporter>(
        server_, *menu_,
        [this](const QAction& action) { return &action != report_ && qobject_cast<const QWidgetAction*>(&action) == nullptr; },
        [this] {
          // Counts the refreshes a host causes. With aboutToShowChecks_ set, the refresh also
          // changes the menu, so a test can see a change made during the call.
          ++aboutToShowCalls_;
          if (aboutToShowChecks_) login_->setChecked(true);
        });
    ASSERT_TRUE(exporter_->exported());
    for (const char* member : {"ItemsPropertiesUpdated", "LayoutUpdated"}) {
      ASSERT_TRUE(client_.connect(server_.baseService(), DBusMenuExporter::objectPath, menuInterface,
                                  QString::fromLatin1(member), &recorder_, SLOT(signal(QDBusMessage))));
    }
    // The match rules are in place once a round trip through the bus has been made.
    call(QStringLiteral("AboutToShow"), {99});
    // The reply above is not looked at, since an error makes the round trip just as well. Whatever
    // setup caused is dropped here, so tests count from zero.
    recorder_.received.clear();
    aboutToShowCalls_ = 0;
  }

  void TearDown() override {
    // The exporter was given the menu and the server connection, so it goes first, then the menu,
    // and the connections are closed last.
    exporter_.reset();
    menu_.reset();
    PrivateBusTest::TearDown();
  }

  // The arguments are the parent id, the depth and the property names, the names as busctl writes
  // an array: a count, then the elements. The default asks for everything below the root, with all
  // properties; "0", "1", "1", "label" asks for one level and labels alone.
  ReadLayout layout(const QStringList& extra = {QStringLiteral("0"), QStringLiteral("-1"), QStringLiteral("0")}) {
    // The "--" ends busctl's options; without it the depth -1 would be read as one.
    const tray_testing::BusctlRun run = busctl(*bus_, QStringList{QStringLiteral("--json=short"), QStringLiteral("call"),
                                                                  server_.baseService(), DBusMenuExporter::objectPath,
                                                                  menuInterface, QStringLiteral("GetLayout"),
                                                                  QStringLiteral("iias"), QStringLiteral("--")} +
                                                      extra);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(run.json()["type"].toString(), "u(ia{sv}av)");
    const QJsonArray data = run.json()["data"].toArray();
    ReadLayout read;
    // The revision is an unsigned 32-bit number; toInt() would turn values above INT_MAX into 0.
    read.revision = static_cast<uint>(data[0].toInteger());
    const QJsonArray root = data[1].toArray();
    read.root = readItem(root);
    // Children travel as an array of variants, so each has a type and data of its own to unwrap
    // before it is a node. Deeper levels are not read.
    for (const QJsonValue child : root[2].toArray()) {
      EXPECT_EQ(child["type"].toString(), "(ia{sv}av)");
      read.children.push_back(readItem(child["data"].toArray()));
    }
    return read;
  }

  // A call from the client; the reply, or the error.
  QDBusMessage call(const QString& method, const QList<QVariant>& arguments) {
    // The call is asynchronous because the object that answers lives on this thread: a blocking
    // call would keep it from replying. If no reply comes in 5 seconds, the result is an invalid
    // message, which is neither a reply nor an error, so checks for either type fail.
    QDBusMessage message = QDBusMessage::createMethodCall(server_.baseService(), DBusMenuExporter::objectPath,
                                                          menuInterface, method);
    message.setArguments(arguments);
    QDBusPendingCall pending = client_.asyncCall(message);
    pumpUntil([&] { return pending.isFinished(); }, 5s);
    return pending.reply();
  }

  // Matches the label as exported, where a mnemonic "&" has become "_" and a real underscore is
  // doubled. A missing label records a failure and returns -1, and the test goes on.
  int idOf(const ReadLayout& read, const QString& label) {
    for (const ReadItem& item : read.children) {
      if (item["label"].toString() == label) return item.id;
    }
    ADD_FAILURE() << "no item " << label.toStdString();
    return -1;
  }

  // QDBusConnection has no default constructor, so both start from a name and are replaced in
  // SetUp().
  QDBusConnection server_{QString()};
  QDBusConnection client_{QString()};
  std::unique_ptr<QMenu> menu_;
  // Owned by menu_ and valid until it is reset.
  QAction *expand_, *report_, *folder_, *login_, *approval_, *quit_;
  std::unique_ptr<DBusMenuExporter> exporter_;
  Recorder recorder_;
  int aboutToShowCalls_ = 0;
  bool aboutToShowChecks_ = false;
};

TEST_F(DBusMenuExporterTest, TheExportedCommandsGoOutInTheMenusOrderWithTheProtocolsProperties) {
  const ReadLayout read = layout();
  EXPECT_EQ(read.root.id, 0);
  EXPECT_EQ(read.root["children-display"].toString(), "submenu");

  // Separators only between exported items; the report line and the view are not there.
  std::vector<QString> shape;
  // Separators become "-", so one comparison covers the order, the labels and the dropped
  // separators.
  for (const ReadItem& item : read.children) {
    shape.push_back(item["type"].toString() == "separator" ? QStringLiteral("-") : item["label"].toString());
  }
  EXPECT_EQ(shape, (std::vector<QString>{"Expand Bin", "-", "Open _Screenshot__Folder", "-", "Launch at Login",
                                         QStringLiteral("Turn On in Startup Applications\u2026"), "Quit"}));

  // Points into read.children, so read has to outlive it. Separators have no label and share the
  // empty key.
  std::map<QString, const ReadItem*> byLabel;
  for (const ReadItem& item : read.children) byLabel[item["label"].toString()] = &item;
  const ReadItem& login = *byLabel["Launch at Login"];
  EXPECT_EQ(login["toggle-type"].toString(), "checkmark");
  EXPECT_EQ(login["toggle-state"].toInt(), 0);
  EXPECT_FALSE(login.has("enabled")) << "a default is not sent";
  EXPECT_FALSE(login.has("visible"));
  // An absent property would read as true here, so the check passes when visible was really sent
  // as false.
  EXPECT_EQ((*byLabel[QStringLiteral("Turn On in Startup Applications\u2026")])["visible"].toBool(true), false);
  EXPECT_EQ((*byLabel["Quit"])["shortcut"].toArray(), (QJsonArray{QJsonArray{"Control", "Q"}}));
  EXPECT_FALSE(byLabel["Expand Bin"]->has("toggle-type"));

  // Ids stay what they are, and the children depend on the depth asked for.
  EXPECT_EQ(layout().children.size(), read.children.size());
  // A host keeps ids between reads, so the same item has to come back under the same one.
  EXPECT_EQ(idOf(layout(), "Quit"), idOf(read, "Quit"));
  EXPECT_TRUE(layout({QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")}).children.empty());
  const ReadLayout labelsOnly = layout({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("label")});
  for (const ReadItem& item : labelsOnly.children) {
    for (const QString& name : item.properties.keys()) EXPECT_EQ(name, "label");
  }
}

TEST_F(DBusMenuExporterTest, TheMenusOwnPropertiesAndTheGroupAndSingleReads) {
  // busctl prints the signature before the value: "u 3" is an unsigned 3, and "as 0" a string
  // array with no elements.
  for (const auto& [name, expected] : std::vector<std::pair<const char*, const char*>>{
           {"Version", "u 3"}, {"Status", "s \"normal\""}, {"TextDirection", "s \"ltr\""}, {"IconThemePath", "as 0"}}) {
    const tray_testing::BusctlRun run =
        busctl(*bus_, {QStringLiteral("get-property"), server_.baseService(), DBusMenuExporter::objectPath, menuInterface,
                       QString::fromLatin1(name)});
    EXPECT_EQ(run.output.trimmed().toStdString(), expected) << name << " " << run.errors.toStdString();
  }
  const int quit = idOf(layout(), "Quit");
  const QDBusMessage label = call(QStringLiteral("GetProperty"), {quit, QStringLiteral("label")});
  ASSERT_EQ(label.type(), QDBusMessage::ReplyMessage) << label.errorMessage().toStdString();
  // The reply holds a D-Bus variant inside the QVariant, hence the two steps to the text.
  EXPECT_EQ(label.arguments().front().value<QDBusVariant>().variant().toString(), "Quit");

  // After the signature come two arrays, each led by its count: 2 ids (Quit and 4242), then 1 name
  // (label).
  const tray_testing::BusctlRun group =
      busctl(*bus_, {QStringLiteral("--json=short"), QStringLiteral("call"), server_.baseService(), DBusMenuExporter::objectPath,
                     menuInterface, QStringLiteral("GetGroupProperties"), QStringLiteral("aias"), QStringLiteral("2"),
                     QString::number(quit), QStringLiteral("4242"), QStringLiteral("1"), QStringLiteral("label")});
  ASSERT_EQ(group.exitCode, 0) << group.errors.toStdString();
  // The id that does not exist is left out.
  const QJsonArray items = group.json()["data"].toArray()[0].toArray();
  // Fatal on a mismatch, since the next lines index the first item.
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].toArray()[0].toInt(), quit);
  EXPECT_EQ(items[0].toArray()[1].toObject()["label"].toObject()["data"].toString(), "Quit");
}

TEST_F(DBusMenuExporterTest, IdsThatDoNotExistAreErrors) {
  const int quit = idOf(layout(), "Quit");
  for (const auto& [method, arguments] : std::vector<std::pair<const char*, QList<QVariant>>>{
           {"GetLayout", {4242, -1, QStringList()}},
           {"GetProperty", {4242, QStringLiteral("label")}},
           {"GetProperty", {quit, QStringLiteral("no-such-property")}},
           {"AboutToShow", {4242}},
           {"Event", {4242, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u}}}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(call(QString::fromLatin1(method), arguments).type(), QDBusMessage::ErrorMessage);
  }
}

TEST_F(DBusMenuExporterTest, AChangeGoesOutAsExactlyWhatChangedAndNoChangeAsNothing) {
  const int login = idOf(layout(), "Launch at Login");
  const int approval = idOf(layout(), QStringLiteral("Turn On in Startup Applications\u2026"));

  login_->setChecked(true);
  approval_->setVisible(true);
  // Waits for the two expected signals, then a little longer, so that a surplus third one would
  // break the exact count below.
  ASSERT_TRUE(pumpUntil([&] { return recorder_.received.size() >= 2; }));
  pumpFor(200ms);
  ASSERT_EQ(recorder_.received.size(), 2u);
  const auto updated = [](const Received& signal) {
    std::map<int, QVariantMap> changes;
    // Has to be const: on a non-const QDBusArgument, beginStructure() picks the overload that
    // writes instead of the one that reads.
    const QDBusArgument items = signal.arguments[0].value<QDBusArgument>();
    items.beginArray();
    while (!items.atEnd()) {
      int id = 0;
      QVariantMap properties;
      items.beginStructure();
      items >> id >> properties;
      items.endStructure();
      changes[id] = properties;
    }
    items.endArray();
    return changes;
  };
  // Reads the signal's second argument: per id, the names of properties that are back at their
  // default and no longer sent.
  const auto removed = [](const Received& signal) {
    std::map<int, QStringList> names;
    const QDBusArgument items = signal.arguments[1].value<QDBusArgument>();
    items.beginArray();
    while (!items.atEnd()) {
      int id = 0;
      QStringList list;
      items.beginStructure();
      items >> id >> list;
      items.endStructure();
      names[id] = list;
    }
    items.endArray();
    return names;
  };
  EXPECT_EQ(recorder_.received[0].member, "ItemsPropertiesUpdated");
  EXPECT_EQ(updated(recorder_.received[0]), (std::map<int, QVariantMap>{{login, {{"toggle-state", 1}}}}));
  EXPECT_TRUE(removed(recorder_.received[0]).empty());
  // Back to the default: the property goes away.
  EXPECT_TRUE(updated(recorder_.received[1]).empty());
  EXPECT_EQ(removed(recorder_.received[1]), (std::map<int, QStringList>{{approval, {"visible"}}}));
  // Still seven, because the approval item was in the layout while hidden; showing it changes a
  // property and not the structure.
  EXPECT_EQ(layout().children.size(), 7u);

  // What changes nothing a host sees sends nothing: a host that asks again after every signal ends.
  recorder_.received.clear();
  // Three changes without effect for a host: a state that is already set, a tooltip, which is not
  // exported, and the text of an action the filter leaves out.
  login_->setChecked(true);
  folder_->setToolTip(QStringLiteral("/home/someone/Desktop"));
  report_->setText(QStringLiteral("Status: Watch Error"));
  EXPECT_EQ(call(QStringLiteral("AboutToShow"), {0}).arguments().value(0).toBool(), false);
  pumpFor(300ms);
  // The message after << is evaluated on failure alone, so front() is not called on an empty list.
  EXPECT_TRUE(recorder_.received.empty()) << recorder_.received.front().member.toStdString();
  EXPECT_EQ(aboutToShowCalls_, 1);
}

TEST_F(DBusMenuExporterTest, ANewActionIsANewRevisionOfTheLayout) {
  const uint before = layout().revision;
  QAction* clear = new QAction(QStringLiteral("Clear Bin"), menu_.get());
  // Inserted before Quit, so of the eight children it is the one at index 6, size() - 2.
  menu_->insertAction(quit_, clear);
  ASSERT_TRUE(pumpUntil([&] { return !recorder_.received.empty(); }));
  EXPECT_EQ(recorder_.received[0].member, "LayoutUpdated");
  // One insertion moves the revision by exactly one, and the signal names the same revision a
  // fresh read returns. The second argument, 0, is the root, whose children changed.
  EXPECT_EQ(recorder_.received[0].arguments.value(0).toUInt(), before + 1);
  EXPECT_EQ(recorder_.received[0].arguments.value(1).toInt(), 0);
  const ReadLayout after = layout();
  EXPECT_EQ(after.revision, before + 1);
  EXPECT_EQ(after.children[after.children.size() - 2]["label"].toString(), "Clear Bin");

  recorder_.received.clear();
  // Deleting a QAction also takes it out of its menu, which counts as a second change of the
  // layout: before + 2, and seven children again.
  delete clear;
  ASSERT_TRUE(pumpUntil([&] { return !recorder_.received.empty(); }));
  EXPECT_EQ(recorder_.received[0].arguments.value(0).toUInt(), before + 2);
  EXPECT_EQ(layout().children.size(), 7u);
}

TEST_F(DBusMenuExporterTest, AboutToShowRefreshesFirstAndTellsWhetherThatChangedAnything) {
  aboutToShowChecks_ = true;
  const QDBusMessage first = call(QStringLiteral("AboutToShow"), {0});
  ASSERT_EQ(first.type(), QDBusMessage::ReplyMessage) << first.errorMessage().toStdString();
  // True because the refresh checked the login item before the reply was made; a host learns from
  // it that it should read the menu again.
  EXPECT_TRUE(first.arguments().value(0).toBool());
  EXPECT_EQ(aboutToShowCalls_, 1);
  std::map<QString, int> state;
  // The fallback -1 marks items without a toggle state, so the 1 expected below must have been
  // sent.
  for (const ReadItem& item : layout().children) state[item["label"].toString()] = item["toggle-state"].toInt(-1);
  EXPECT_EQ(state["Launch at Login"], 1);

  // The refresh runs again but finds the item already checked, so nothing changes and the answer
  // is false.
  EXPECT_FALSE(call(QStringLiteral("AboutToShow"), {0}).arguments().value(0).toBool());
  EXPECT_EQ(aboutToShowCalls_, 2);
}

TEST_F(DBusMenuExporterTest, AClickTriggersItsActionOnce) {
  const ReadLayout read = layout();
  int quitTriggered = 0, approvalTriggered = 0, toggled = 0;
  QObject::connect(quit_, &QAction::triggered, [&] { ++quitTriggered; });
  QObject::connect(approval_, &QAction::triggered, [&] { ++approvalTriggered; });
  QObject::connect(login_, &QAction::toggled, [&] { ++toggled; });
  // Event takes the id, the event name, a variant with data and a timestamp. The 0u keeps the
  // timestamp unsigned, as the signature wants it.
  const auto click = [&](int id, const char* event = "clicked") {
    return call(QStringLiteral("Event"), {id, QString::fromLatin1(event), QVariant::fromValue(QDBusVariant(QString())), 0u});
  };

  const QDBusMessage reply = click(idOf(read, "Quit"));
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  // Waits for the action itself and not just for the reply, so the test does not depend on which
  // comes first.
  ASSERT_TRUE(pumpUntil([&] { return quitTriggered == 1; }));

  click(idOf(read, "Launch at Login"));
  ASSERT_TRUE(pumpUntil([&] { return toggled == 1; }));
  // Triggering a checkable action flips its state, so the click alone checks the item.
  EXPECT_TRUE(login_->isChecked());

  // Hidden, or only hovered: nothing runs.
  click(idOf(read, QStringLiteral("Turn On in Startup Applications\u2026")));
  click(idOf(read, "Quit"), "hovered");
  // Gives a wrongly triggered action time to run before its absence is checked. Quit still stands
  // at 1, which also shows that its one click ran it once.
  pumpFor(200ms);
  EXPECT_EQ(approvalTriggered, 0);
  EXPECT_EQ(quitTriggered, 1);
}

}  // namespace

#include "DBusMenuExporterTests.moc"
