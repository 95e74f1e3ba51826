// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tray menu's command items as a com.canonical.dbusmenu menu (version 3) on the session bus, for
// the StatusNotifierItem hosts that draw an item's menu themselves on right click (waybar, GNOME's
// AppIndicator extension, Xfce's status notifier plugin, Plasma). Left click still opens the full
// menu of our own (the item's Activate), since no host can draw the metrics view.
//
// What goes out: the menu's actions that `exported` accepts, in the menu's order, as one level of
// items under the root (id 0); separators are kept where they separate exported items (none leading,
// trailing or doubled). Each item carries what hosts need of its QAction: its label (mnemonics in the
// protocol's underscore form), enabled, visible, the check mark and its state, the shortcut. Only
// values that differ from the protocol's defaults are sent, as the protocol asks.
//
// Kept in step: the exporter watches the menu's action events. A change of an exported action's
// properties goes out as ItemsPropertiesUpdated with exactly what changed (nothing when nothing did,
// so a host that asks again after every signal never loops); a change of which actions the menu holds
// goes out as LayoutUpdated with a new revision. A host's AboutToShow of the root calls `aboutToShow`
// first (the same refresh as opening our own menu), and answers whether that changed anything.
// A "clicked" event triggers its action after the reply has gone out (Quit ends the event loop).
//
// GUI thread only (QtDBus delivers the calls there). The menu outlives the exporter; the object is
// unregistered on destruction.
#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

class QAction;
class QMenu;

namespace pelago {

// QtDBus gives the call's context (for error replies) to the registered object, not to its adaptor.
class DBusMenuExporter : public QObject, protected QDBusContext {
  Q_OBJECT

 public:
  using Filter = std::function<bool(const QAction& action)>;

  static inline const QString objectPath = QStringLiteral("/MenuBar");

  // Exports at objectPath on `bus`; exported() tells whether that worked.
  DBusMenuExporter(QDBusConnection bus, QMenu& menu, Filter exports, std::function<void()> aboutToShow);
  ~DBusMenuExporter() override;

  bool exported() const { return exported_; }

 signals:
  // A host read the layout or is about to show the menu: it has taken the item.
  void read();

 public:
  // One item of the layout: its id and its properties (only those that differ from the defaults).
  struct Item {
    int id = 0;
    QVariantMap properties;
  };

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class DBusMenuAdaptor;

  // Reads the menu afresh and signals what changed; whether anything did.
  bool update();
  // A host is about to show the item `id`: the refresh for the root; whether anything changed.
  bool aboutToShow(int id);
  void handleEvent(int id, const QString& eventId);
  int idOf(QAction* action);
  // The item of `id` (the root is 0); null when there is none.
  const Item* find(int id) const;

  QDBusConnection bus_;
  QPointer<QMenu> menu_;
  Filter exports_;
  std::function<void()> aboutToShow_;
  class DBusMenuAdaptor* adaptor_ = nullptr;  // a child
  bool exported_ = false;
  uint revision_ = 1;
  quint64 changes_ = 0;  // every change signalled, layout or properties
  int nextId_ = 1;
  QHash<QAction*, int> ids_;
  Item root_;
  QList<Item> items_;                 // the root's children
  QList<QPointer<QAction>> actions_;  // their actions, in the same order
};

}  // namespace pelago
