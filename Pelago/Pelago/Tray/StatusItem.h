#pragma once
// The tray item, whichever tray shows it: a StatusNotifierItem of our own when a StatusNotifierWatcher is
// on the session bus (KDE Plasma, GNOME's AppIndicator extension, swaybar, waybar, Xfce's panel), else
// Qt's QSystemTrayIcon on an XEmbed tray. The controller pops its own menu up when the item is
// activated; no tray ever gets the menu itself (trays that draw handed-over menus drop custom views).
// GUI thread only.
#include <QIcon>
#include <QObject>
#include <QRect>

#include <memory>

namespace pelago {

class StatusItem : public QObject {
  Q_OBJECT

 public:
  enum class Kind { statusNotifier, xembed };

  // The item the session's trays can show: a StatusNotifierItem when a watcher is on the session bus,
  // else the XEmbed one (also when no tray runs yet: an XEmbed tray that starts later embeds it, and
  // the controller replaces it by a StatusNotifierItem when a watcher starts later).
  static std::unique_ptr<StatusItem> forSession();
  // A StatusNotifierItem on the session bus when a watcher runs there and the item could be exported;
  // else none.
  static std::unique_ptr<StatusItem> statusNotifierItem();

  virtual Kind kind() const = 0;
  // Whether some tray shows the item now or will take it once it is shown.
  virtual bool trayAvailable() const = 0;
  // Puts the item into the tray (registers it with the watcher). Once.
  virtual void show() = 0;

  void setIcon(const QIcon& icon);
  const QIcon& icon() const { return icon_; }

  // Where the icon is, in global device-independent coordinates, as far as the tray tells: the
  // XEmbed icon's geometry; for a StatusNotifierItem, the point of its last activation (1 x 1). Invalid
  // when unknown.
  virtual QRect geometry() const = 0;
  // The bus connection of the tray that reported the last activation (its unique name); empty for
  // trays that speak no D-Bus. Where a host's point is read depends on who the host is.
  virtual QString activatingHost() const { return {}; }

 signals:
  // The user clicked the item. `anchor` (global, device independent) is what the menu opens beside:
  // the icon's geometry, or the 1 x 1 rectangle of the point the tray named; invalid when the tray
  // named none (the menu then opens at the pointer).
  void activated(const QRect& anchor);

 protected:
  virtual void iconChanged() = 0;

 private:
  QIcon icon_;
};

}  // namespace pelago
