// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Tray/StatusItem.h"

namespace pelago {

// Keeps the icon and tool tip and tells the subclass of a change; setting an equal tool tip does
// nothing.
void StatusItem::setIcon(const QIcon& icon) {
  icon_ = icon;
  iconChanged();
}

void StatusItem::setToolTip(const QString& text) {
  if (text == toolTip_) return;
  toolTip_ = text;
  toolTipChanged();
}

}  // namespace pelago
