// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Tray/DBusMenuExporter.h"

#include "Dispatch/MainQueue.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>

namespace pelago {

// The protocol's records, marshalled as its signatures say. In a named namespace: Qt names a list of
// a type after the type's full name, and an anonymous namespace in that name keeps QtDBus from
// finding the list's type by name.
namespace DBusMenu {

// (ia{sv}av): an item, its properties and its children, each child a variant holding the same record.
struct LayoutNode {
  int id = 0;
  QVariantMap properties;
  QList<LayoutNode> children;
};

// (ias): the names of properties an item no longer sets.
struct RemovedProperties {
  int id = 0;
  QStringList names;
};

// (isvu): one event of EventGroup.
struct MenuEvent {
  int id = 0;
  QString eventId;
  QDBusVariant data;
  uint timestamp = 0;
};

using ItemList = QList<DBusMenuExporter::Item>;
using RemovedList = QList<RemovedProperties>;
using EventList = QList<MenuEvent>;
// aas: a shortcut, one list of modifiers and the key per key press.
using Shortcut = QList<QStringList>;

}  // namespace DBusMenu

}  // namespace pelago

// These stand at global scope because the macro specialises a Qt template. They let the types
// travel inside a QVariant, which the nested layout nodes depend on.
Q_DECLARE_METATYPE(pelago::DBusMenuExporter::Item)
Q_DECLARE_METATYPE(pelago::DBusMenu::LayoutNode)
Q_DECLARE_METATYPE(pelago::DBusMenu::RemovedProperties)
Q_DECLARE_METATYPE(pelago::DBusMenu::MenuEvent)

namespace pelago {

// Beside the item's type, where argument-dependent lookup finds them.
static QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuExporter::Item& item) {
  // The fields go out in the order of the signature (ia{sv}). The reading operator below has to
  // take them in the same order.
  argument.beginStructure();
  argument << item.id << item.properties;
  argument.endStructure();
  return argument;
}

// Registering a type with QtDBus takes both directions, so even records that are only sent need a
// reading operator.
static const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuExporter::Item& item) {
  argument.beginStructure();
  argument >> item.id >> item.properties;
  argument.endStructure();
  return argument;
}

namespace DBusMenu {

static QDBusArgument& operator<<(QDBusArgument& argument, const LayoutNode& node) {
  argument.beginStructure();
  argument << node.id << node.properties;
  // The element type is given up front so that an item without children still goes out as an empty
  // array of variants. Wrapping each child in a QDBusVariant gives the elements that type, and
  // marshalling the wrapped child comes back to this operator for its own children.
  argument.beginArray(QMetaType::fromType<QDBusVariant>());
  for (const LayoutNode& child : node.children) argument << QDBusVariant(QVariant::fromValue(child));
  argument.endArray();
  argument.endStructure();
  return argument;
}

static const QDBusArgument& operator>>(const QDBusArgument& argument, LayoutNode& node) {
  argument.beginStructure();
  argument >> node.id >> node.properties;
  argument.beginArray();
  // Cleared first, so that reading into a node already in use replaces its children instead of
  // adding to them.
  node.children.clear();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    // The variant holds the child still marshalled; the cast runs this operator again on it, one
    // level deeper.
    node.children.append(qdbus_cast<LayoutNode>(child.variant()));
  }
  argument.endArray();
  argument.endStructure();
  return argument;
}

static QDBusArgument& operator<<(QDBusArgument& argument, const RemovedProperties& removed) {
  argument.beginStructure();
  argument << removed.id << removed.names;
  argument.endStructure();
  return argument;
}

static const QDBusArgument& operator>>(const QDBusArgument& argument, RemovedProperties& removed) {
  argument.beginStructure();
  argument >> removed.id >> removed.names;
  argument.endStructure();
  return argument;
}

static QDBusArgument& operator<<(QDBusArgument& argument, const MenuEvent& event) {
  argument.beginStructure();
  argument << event.id << event.eventId << event.data << event.timestamp;
  argument.endStructure();
  return argument;
}

static const QDBusArgument& operator>>(const QDBusArgument& argument, MenuEvent& event) {
  // Reads in the order of (isvu). The event's data stays wrapped as a variant, since its type
  // differs between events.
  argument.beginStructure();
  argument >> event.id >> event.eventId >> event.data >> event.timestamp;
  argument.endStructure();
  return argument;
}

}  // namespace DBusMenu

namespace {

using namespace DBusMenu;

// Has to run before the object is registered and before the first signal, because QtDBus needs the
// signatures of these types by then. Lists are registered separately from their elements.
// LayoutNode needs no list of its own, as children travel as variants.
void registerTypes() {
  qDBusRegisterMetaType<DBusMenuExporter::Item>();
  qDBusRegisterMetaType<ItemList>();
  qDBusRegisterMetaType<LayoutNode>();
  qDBusRegisterMetaType<RemovedProperties>();
  qDBusRegisterMetaType<RemovedList>();
  qDBusRegisterMetaType<MenuEvent>();
  qDBusRegisterMetaType<EventList>();
  qDBusRegisterMetaType<Shortcut>();
}

// Qt marks a mnemonic with "&" ("&&" is a literal one), the protocol with "_" ("__" is a literal one).
QString protocolLabel(const QString& text) {
  // For example, "&Save_as && quit" becomes "_Save__as & quit": the first "&" precedes a letter
  // and turns into "_", the underscore is doubled, and "&&" shrinks to one "&", with ++i skipping
  // its second half. A lone "&" at the very end marks no letter and is dropped.
  QString label;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'&') {
      if (i + 1 < text.size() && text[i + 1] == u'&') {
        label += u'&';
        ++i;
      } else if (i + 1 < text.size()) {
        label += u'_';
      }
    } else if (c == u'_') {
      label += QStringLiteral("__");
    } else {
      label += c;
    }
  }
  return label;
}

// Ctrl+Shift+S gives one list, ("Control", "Shift", "S"); a sequence of two key presses gives two
// lists. The key is named on its own, without its modifiers, and in Qt's portable text, so the
// name does not vary with the user's language.
Shortcut protocolShortcut(const QKeySequence& sequence) {
  Shortcut presses;
  for (int i = 0; i < sequence.count(); ++i) {
    const QKeyCombination combination = sequence[i];
    QStringList press;
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if (modifiers & Qt::ControlModifier) press << QStringLiteral("Control");
    if (modifiers & Qt::AltModifier) press << QStringLiteral("Alt");
    if (modifiers & Qt::ShiftModifier) press << QStringLiteral("Shift");
    if (modifiers & Qt::MetaModifier) press << QStringLiteral("Super");
    press << QKeySequence(combination.key()).toString(QKeySequence::PortableText);
    presses.append(press);
  }
  return presses;
}

// An absent entry means the protocol's default, so an enabled, visible, plain action yields just
// its label. update() compares these maps to find what changed, so anything a host should learn
// about has to be put in here.
QVariantMap propertiesOf(const QAction& action) {
  QVariantMap properties;
  if (action.isSeparator()) {
    properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
  } else {
    if (const QString label = protocolLabel(action.text()); !label.isEmpty()) {
      properties.insert(QStringLiteral("label"), label);
    }
    // QAction reports a hidden action as disabled; hidden, it is not shown at all.
    if (!action.isEnabled() && action.isVisible()) properties.insert(QStringLiteral("enabled"), false);
    if (action.isCheckable()) {
      const bool radio = action.actionGroup() != nullptr && action.actionGroup()->isExclusive();
      properties.insert(QStringLiteral("toggle-type"), radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
      // Sent as an integer and not as a bool, which is how the protocol types this property.
      properties.insert(QStringLiteral("toggle-state"), action.isChecked() ? 1 : 0);
    }
    if (!action.shortcut().isEmpty()) {
      properties.insert(QStringLiteral("shortcut"), QVariant::fromValue(protocolShortcut(action.shortcut())));
    }
  }
  // Outside the branches above, so that a hidden separator is reported as hidden too.
  if (!action.isVisible()) properties.insert(QStringLiteral("visible"), false);
  return properties;
}

// `properties` limited to `names`; all of them when `names` is empty.
QVariantMap only(const QVariantMap& properties, const QStringList& names) {
  if (names.isEmpty()) return properties;
  QVariantMap chosen;
  for (const QString& name : names) {
    // A name the item does not set is left out without an error; the host then assumes the
    // default.
    if (const auto found = properties.constFind(name); found != properties.constEnd()) chosen.insert(name, *found);
  }
  return chosen;
}

const QString invalidArguments = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

}  // namespace

// The object's interface as hosts see it. Unknown ids are an error, as the protocol says. The types
// in the signatures are spelled in full: QtDBus finds them by those names.
class DBusMenuAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString TextDirection READ textDirection)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

 public:
  // Being a child of the exporter ties the adaptor's lifetime to it and lets registerObject find
  // it when adaptors are exported.
  explicit DBusMenuAdaptor(DBusMenuExporter* exporter) : QDBusAbstractAdaptor(exporter), exporter_(exporter) {}

  uint version() const { return 3; }
  QString textDirection() const {
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
  }
  QString status() const { return QStringLiteral("normal"); }
  QStringList iconThemePath() const { return {}; }

 public slots:  // NOLINT: QtDBus exports the public slots as the interface's methods
  // The return value is the first value of the reply and `layout` the second. For an unknown id,
  // known() has already sent an error, so the 0 returned does not reach the host.
  uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, pelago::DBusMenu::LayoutNode& layout) {
    const DBusMenuExporter::Item* parent = known(parentId);
    if (parent == nullptr) return 0;
    emit exporter_->read();
    layout = LayoutNode{parent->id, only(parent->properties, propertyNames), {}};
    // Only the root has children, one level deep.
    if (parentId == 0 && recursionDepth != 0) {
      // A depth of 0 asks for the root alone. Since the tree has one level, any other depth, such
      // as 1 or -1 for no limit, gives the same answer.
      for (const DBusMenuExporter::Item& item : exporter_->items_) {
        layout.children.append({item.id, only(item.properties, propertyNames), {}});
      }
    }
    return exporter_->revision_;
  }

  QList<pelago::DBusMenuExporter::Item> GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
    ItemList found;
    // No ids asks for every item.
    if (ids.isEmpty()) {
      found.append({0, only(exporter_->root_.properties, propertyNames)});
      for (const DBusMenuExporter::Item& item : exporter_->items_) found.append({item.id, only(item.properties, propertyNames)});
    }
    // Unknown ids are skipped here without an error, so the answer can be shorter than the
    // request. With no ids, this loop adds nothing to the full list built above.
    for (const int id : ids) {
      if (const DBusMenuExporter::Item* item = exporter_->find(id)) found.append({id, only(item->properties, propertyNames)});
    }
    return found;
  }

  QDBusVariant GetProperty(int id, const QString& name) {
    const DBusMenuExporter::Item* item = known(id);
    if (item == nullptr) return QDBusVariant(QString());
    const auto found = item->properties.constFind(name);
    // Properties at their default are not stored, so asking for "enabled" on an enabled item ends
    // in this error as well.
    if (found == item->properties.constEnd()) {
      exporter_->sendErrorReply(invalidArguments, QStringLiteral("item %1 has no property %2").arg(id).arg(name));
      return QDBusVariant(QString());
    }
    return QDBusVariant(*found);
  }

  void Event(int id, const QString& eventId, const QDBusVariant&, uint) {
    if (known(id) != nullptr) exporter_->handleEvent(id, eventId);
  }

  QList<int> EventGroup(const QList<pelago::DBusMenu::MenuEvent>& events) {
    QList<int> errors;
    for (const MenuEvent& event : events) {
      // Looked up afresh for each event, because an "opened" event earlier in the group can
      // rebuild the items. If only item 1 exists, events for 1 and 99 handle the first and answer
      // with 99.
      if (exporter_->find(event.id) == nullptr) {
        errors.append(event.id);
      } else {
        exporter_->handleEvent(event.id, event.eventId);
      }
    }
    // It is an error only when no event found its item. An empty group is answered with an empty
    // list.
    if (!events.isEmpty() && errors.size() == events.size()) {
      exporter_->sendErrorReply(invalidArguments, QStringLiteral("no such items"));
    }
    return errors;
  }

  bool AboutToShow(int id) {
    if (known(id) == nullptr) return false;
    // Emitted before the refresh, and even when the refresh then finds nothing new.
    emit exporter_->read();
    return exporter_->aboutToShow(id);
  }

  QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    QList<int> updatesNeeded;
    for (const int id : ids) {
      // An unknown id goes to `idErrors`, the second value of the reply. A known id whose refresh
      // changed nothing appears in neither list.
      if (exporter_->find(id) == nullptr) {
        idErrors.append(id);
      } else if (exporter_->aboutToShow(id)) {
        updatesNeeded.append(id);
      }
    }
    return updatesNeeded;
  }

 signals:
  // Emitted by update(), and sent on the bus by QtDBus once the object is registered. Hosts match
  // signals by name and signature, so neither can change.
  void ItemsPropertiesUpdated(const QList<pelago::DBusMenuExporter::Item>& updatedProps,
                              const QList<pelago::DBusMenu::RemovedProperties>& removedProps);
  void LayoutUpdated(uint revision, int parent);
  void ItemActivationRequested(int id, uint timestamp);

 private:
  // The item of `id`; else an error reply is on its way and the result is null.
  const DBusMenuExporter::Item* known(int id) {
    // To be called only while a D-Bus call is being handled, since the error reply answers that
    // call. Code outside a call uses find().
    const DBusMenuExporter::Item* item = exporter_->find(id);
    if (item == nullptr) exporter_->sendErrorReply(invalidArguments, QStringLiteral("no menu item %1").arg(id));
    return item;
  }

  DBusMenuExporter* exporter_;
};

DBusMenuExporter::DBusMenuExporter(QDBusConnection bus, QMenu& menu, Filter exports, std::function<void()> aboutToShow)
    : bus_(std::move(bus)), menu_(&menu), exports_(std::move(exports)), aboutToShow_(std::move(aboutToShow)) {
  // The order matters: types first, then the adaptor, because update() emits its signals through
  // it. The object is registered last, so that the first call from a host finds the items filled
  // in.
  registerTypes();
  // Tells hosts that the root has children to show. It is set once here; update() touches only the
  // items below the root.
  root_.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
  adaptor_ = new DBusMenuAdaptor(this);
  update();
  menu.installEventFilter(this);
  // False without a bus connection or when the path is already taken on it.
  exported_ = bus_.isConnected() && bus_.registerObject(objectPath, this, QDBusConnection::ExportAdaptors);
}

DBusMenuExporter::~DBusMenuExporter() {
  // The pointer is null if the menu has already been destroyed.
  if (menu_) menu_->removeEventFilter(this);
  // Only when our own registration worked; otherwise this could remove another object registered
  // at the same path.
  if (exported_) bus_.unregisterObject(objectPath);
}

bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event) {
  if (watched == menu_ && (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved ||
                           event->type() == QEvent::ActionChanged)) {
    // One change of an action can bring several events. That is harmless, as update() signals only
    // differences from what it last stored.
    update();
  }
  // The event is only observed here, so the menu still handles it itself.
  return QObject::eventFilter(watched, event);
}

int DBusMenuExporter::idOf(QAction* action) {
  const auto found = ids_.constFind(action);
  if (found != ids_.constEnd()) return *found;
  // Numbering starts at 1 because 0 is the root, and a number given out is not used again by this
  // exporter.
  return ids_[action] = nextId_++;
}

// A pointer into the item list is good only until update() replaces that list, so it must not be
// kept across a refresh.
const DBusMenuExporter::Item* DBusMenuExporter::find(int id) const {
  if (id == 0) return &root_;
  for (const Item& item : items_) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

bool DBusMenuExporter::update() {
  QList<QAction*> chosen;
  if (menu_) {
    for (QAction* action : menu_->actions()) {
      if (action->isSeparator()) {
        // Take a separator, A, a separator, a rejected B, a separator, C and a separator. The
        // first is dropped because nothing precedes it, the third because the last chosen entry is
        // already a separator, and the final one is trimmed after the loop. What remains is A,
        // separator, C.
        if (!chosen.isEmpty() && !chosen.last()->isSeparator()) chosen.append(action);
      } else if (exports_(*action)) {
        chosen.append(action);
      }
    }
  }
  while (!chosen.isEmpty() && chosen.last()->isSeparator()) chosen.removeLast();

  // Ids are kept for the actions still there; one that comes back later gets a new one.
  QHash<QAction*, int> kept;
  // The two lists are filled together and replaced together: handleEvent() finds an item's action
  // by the item's position.
  QList<Item> items;
  QList<QPointer<QAction>> actions;
  for (QAction* action : chosen) {
    const int id = idOf(action);
    kept.insert(action, id);
    items.append({id, propertiesOf(*action)});
    actions.append(action);
  }
  // Entries of actions that are no longer exported go with the old map, so a new action at a
  // deleted one's address does not inherit its id.
  ids_ = std::move(kept);

  const auto sameIds = [&] {
    if (items.size() != items_.size()) return false;
    // Order counts: ids 1, 2, 3 becoming 1, 3, 2 is a new layout, although the items are the same.
    for (qsizetype i = 0; i < items.size(); ++i) {
      if (items[i].id != items_[i].id) return false;
    }
    return true;
  };
  // Property changes made at the same time need no signal of their own, because the host reads the
  // layout again, properties included. The new state is stored before the signal, so whoever
  // reacts to it sees the new items.
  if (!sameIds()) {
    items_ = std::move(items);
    actions_ = std::move(actions);
    ++revision_;
    ++changes_;
    emit adaptor_->LayoutUpdated(revision_, 0);
    return true;
  }

  ItemList updated;
  RemovedList removed;
  // Both lists hold the same ids in the same order here, so equal positions mean the same item.
  for (qsizetype i = 0; i < items.size(); ++i) {
    const QVariantMap& before = items_[i].properties;
    const QVariantMap& now = items[i].properties;
    QVariantMap changed;
    for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
      // A property that was not set before compares as an invalid value, so it counts as changed.
      if (before.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    }
    QStringList gone;
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
      // A property back at its default disappears from the map. An item that is enabled again had
      // "enabled" set to false and now has no such entry, so the name goes out as removed.
      if (!now.contains(it.key())) gone.append(it.key());
    }
    if (!changed.isEmpty()) updated.append({items[i].id, changed});
    if (!gone.isEmpty()) removed.append({items[i].id, gone});
  }
  items_ = std::move(items);
  actions_ = std::move(actions);
  if (updated.isEmpty() && removed.isEmpty()) return false;
  ++changes_;
  emit adaptor_->ItemsPropertiesUpdated(updated, removed);
  return true;
}

bool DBusMenuExporter::aboutToShow(int id) {
  if (id != 0) return false;
  const quint64 before = changes_;
  if (aboutToShow_) aboutToShow_();
  update();
  // The count is compared instead of using update()'s result, because actions changed by the
  // callback have already run update() through the event filter. If the count was 5 and a new
  // label made it 6, the update() above finds nothing, yet the host must be told of a change.
  return changes_ != before;
}

void DBusMenuExporter::handleEvent(int id, const QString& eventId) {
  if (id == 0) {
    // Hosts that never call AboutToShow say that the menu opened.
    if (eventId == QStringLiteral("opened")) aboutToShow(0);
    return;
  }
  // Other events, such as hovering, need no action and are ignored.
  if (eventId != QStringLiteral("clicked")) return;
  for (qsizetype i = 0; i < items_.size(); ++i) {
    if (items_[i].id != id) continue;
    // After the reply: an action may end the event loop (Quit) or open a window.
    Dispatch::MainQueue::post([action = actions_[i]] {
      // The captured pointer turns null if the action is deleted before this runs. The state is
      // checked again because the action may have been disabled or hidden since the click.
      if (action && !action->isSeparator() && action->isEnabled() && action->isVisible()) action->trigger();
    });
    return;
  }
}

}  // namespace pelago

#include "DBusMenuExporter.moc"
