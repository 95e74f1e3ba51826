// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tray item on an XEmbed tray, through Qt's QSystemTrayIcon (made only when no StatusNotifierWatcher
// runs: with one on the bus Qt would register a StatusNotifierItem of its own, which drops the click
// position). Every click (left, right, middle, and each click of a double click) becomes activated() at
// the icon's geometry; StatusMenu tells a double click's second click from another click. GUI thread
// only.
//
// The icon's slot stays square at every scale. Qt asks for 22 x 22 points at least, which on a 2x
// screen is 44 x 44 pixels: a tray 24 pixels high (trayer) then gave the icon a 44 x 22 slot, its
// width from that minimum, its height its own. Once the tray has sized the icon's window, its minimum
// becomes the square of its shorter side, and the tray narrows the slot to it.
#include "Pelago/Tray/StatusItem.h"

#include <QSystemTrayIcon>

namespace pelago {

class XEmbedStatusItem : public StatusItem {
  Q_OBJECT

 public:
  XEmbedStatusItem();

  Kind kind() const override { return Kind::xembed; }
  bool trayAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
  void show() override;
  QRect geometry() const override { return trayIcon_.geometry(); }

 protected:
  void iconChanged() override { trayIcon_.setIcon(icon()); }
  bool eventFilter(QObject* watched, QEvent* event) override;
  void toolTipChanged() override { trayIcon_.setToolTip(toolTip()); }

 private:
  QSystemTrayIcon trayIcon_;
};

}  // namespace pelago
