// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tray item as a StatusNotifierItem of our own on the session bus: the bus name
// org.kde.StatusNotifierItem-<pid>-<n>, the object /StatusNotifierItem with the interface
// org.kde.StatusNotifierItem, registered with org.kde.StatusNotifierWatcher and registered again
// whenever a watcher (re)appears. GUI thread only (QtDBus delivers the calls there).
//
// Every activation the host sends (Activate, ContextMenu, SecondaryActivate: left, right and middle
// click) becomes activated() at the position it names, mapped onto Qt's coordinates (hosts that
// know no position send 0, 0: then the menu opens at the pointer). "Menu" names the dbusmenu object
// of the same connection (DBusMenuExporter) that hosts draw on right click; a host that calls
// ContextMenu instead gets our own menu. Scroll does nothing (there is nothing to scroll through).
// The icon goes out as pixmaps at every size the QIcon has; the tool tip as its title.
//
// The bus name's number counts up from 1 per process, past names another client holds already.
//
// A watcher that drops the item while it lives gets it again, a few times with growing pauses: GNOME's
// AppIndicator extension drops some items it fails to read while the Shell is still starting (others
// it keeps as a placeholder: Tray.h).
#include "Pelago/Tray/StatusItem.h"
#include "Pelago/Tray/StatusNotifierTypes.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QString>
#include <QTimer>

#include <chrono>

class QDBusServiceWatcher;

namespace pelago {

// The D-Bus context names the host behind each activation.
class StatusNotifierItem : public StatusItem, protected QDBusContext {
  Q_OBJECT

 public:
  static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

  // Whether a watcher runs on `bus`.
  static bool watcherAvailable(const QDBusConnection& bus);

  // Takes a bus name and exports the object; exported() tells whether both worked. `menuPath` is the
  // dbusmenu object on `bus`; empty: none.
  StatusNotifierItem(QDBusConnection bus, const QString& menuPath);
  ~StatusNotifierItem() override;

  bool exported() const { return exported_; }
  const QString& serviceName() const { return serviceName_; }

  Kind kind() const override { return Kind::statusNotifier; }
  bool trayAvailable() const override { return exported_ && watcherAvailable(bus_); }
  void show() override;
  QRect geometry() const override { return lastAnchor_; }
  QString activatingHost() const override { return lastHost_; }

  // What the exported object reports and does; called by its adaptor.
  StatusNotifier::IconPixmapList iconPixmaps() const { return pixmaps_; }
  StatusNotifier::ToolTip toolTipValue() const;
  const QString& menuPath() const { return menuPath_; }
  void activate(int x, int y);

 signals:
  void newIcon();
  void newToolTip();
  // The watcher took the registration.
  void registered();

 protected:
  void iconChanged() override;
  void toolTipChanged() override { emit newToolTip(); }

 private:
  void registerWithWatcher();

 private slots:  // NOLINT: QtDBus delivers the watcher's signal to a slot
  // The watcher's StatusNotifierItemUnregistered: registers again when the item is ours.
  void watcherDropped(const QString& item);

 private:
  static constexpr int maxRejoins = 5;
  static constexpr std::chrono::milliseconds rejoinDelay{250};  // doubled at each further attempt

  QDBusConnection bus_;
  QString menuPath_;
  QString serviceName_;
  bool exported_ = false;
  bool shown_ = false;
  QDBusServiceWatcher* watcherWatch_ = nullptr;  // a child
  StatusNotifier::IconPixmapList pixmaps_;
  QRect lastAnchor_;
  QString lastHost_;
  QTimer rejoin_;
  int rejoins_ = 0;  // since the watcher appeared
};

}  // namespace pelago
