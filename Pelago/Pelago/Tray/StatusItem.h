// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tray item, whichever tray shows it: a StatusNotifierItem of our own (StatusNotifierItem.h) or
// Qt's QSystemTrayIcon on an XEmbed tray (XEmbedStatusItem.h); Tray.h decides which runs. The
// controller pops its own menu up when the item is activated; no tray ever gets that menu itself
// (trays that draw handed-over menus drop custom views). GUI thread only.
#include <QIcon>
#include <QObject>
#include <QRect>
#include <QString>

namespace pelago {

class StatusItem : public QObject {
  Q_OBJECT

 public:
  enum class Kind { statusNotifier, xembed };

  virtual Kind kind() const = 0;
  // Whether some tray shows the item now or will take it once it is shown.
  virtual bool trayAvailable() const = 0;
  // Puts the item into the tray (registers it with the watcher). Once.
  virtual void show() = 0;

  void setIcon(const QIcon& icon);
  const QIcon& icon() const { return icon_; }
  // What the tray shows when the pointer rests on the icon.
  void setToolTip(const QString& text);
  const QString& toolTip() const { return toolTip_; }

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
  virtual void toolTipChanged() = 0;

 private:
  QIcon icon_;
  QString toolTip_ = QStringLiteral("Pelago");
};

}  // namespace pelago
