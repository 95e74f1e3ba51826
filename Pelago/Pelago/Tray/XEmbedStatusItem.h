#pragma once
// The tray item on an XEmbed tray, through Qt's QSystemTrayIcon (made only when no StatusNotifierWatcher
// runs: with one on the bus Qt would register a StatusNotifierItem of its own, which drops the click
// position). Every click (left, right, middle, and each click of a double click) becomes activated() at
// the icon's geometry. GUI thread only.
#include "Pelago/Tray/StatusItem.h"

#include <QSystemTrayIcon>

namespace pelago {

class XEmbedStatusItem : public StatusItem {
  Q_OBJECT

 public:
  XEmbedStatusItem();

  Kind kind() const override { return Kind::xembed; }
  bool trayAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
  void show() override { trayIcon_.show(); }
  QRect geometry() const override { return trayIcon_.geometry(); }

 protected:
  void iconChanged() override { trayIcon_.setIcon(icon()); }

 private:
  QSystemTrayIcon trayIcon_;
};

}  // namespace pelago
