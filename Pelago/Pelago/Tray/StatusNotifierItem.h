#pragma once
// The tray item as a StatusNotifierItem of our own on the session bus: the bus name
// org.kde.StatusNotifierItem-<pid>-<n>, the object /StatusNotifierItem with the interface
// org.kde.StatusNotifierItem, registered with org.kde.StatusNotifierWatcher and registered again
// whenever a watcher (re)appears. GUI thread only (QtDBus delivers the calls there).
//
// Every activation the host sends (Activate, ContextMenu, SecondaryActivate: left, right and middle
// click) becomes activated() at the position it names, mapped onto Qt's coordinates (hosts that
// know no position send 0, 0: then the menu opens at the pointer). The item exports no menu of
// its own ("Menu" is the conventional /NO_DBUSMENU): hosts that would render a handed-over menu
// themselves drop the metrics view, so they call ContextMenu and our menu opens. Scroll does nothing
// (there is nothing to scroll through). The icon goes out as pixmaps at every size the QIcon has.
#include "Pelago/Tray/StatusItem.h"
#include "Pelago/Tray/StatusNotifierTypes.h"

#include <QDBusConnection>
#include <QString>

class QDBusServiceWatcher;

namespace pelago {

class StatusNotifierItem : public StatusItem {
  Q_OBJECT

 public:
  static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

  // Whether a watcher runs on `bus`.
  static bool watcherAvailable(const QDBusConnection& bus);

  // Takes the bus name and exports the object; exported() tells whether both worked.
  explicit StatusNotifierItem(QDBusConnection bus);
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
  StatusNotifier::ToolTip toolTip() const;
  // `host`: the caller's bus connection.
  void activate(int x, int y, const QString& host);

 signals:
  void newIcon();

 protected:
  void iconChanged() override;

 private:
  void registerWithWatcher();

  QDBusConnection bus_;
  QString serviceName_;
  bool exported_ = false;
  bool shown_ = false;
  QDBusServiceWatcher* watcherWatch_ = nullptr;  // a child
  StatusNotifier::IconPixmapList pixmaps_;
  QRect lastAnchor_;
  QString lastHost_;
};

}  // namespace pelago
