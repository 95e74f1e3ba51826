// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tooltip of an open menu, shown beside the menu instead of under the pointer: under the pointer
// it would cover the item below the one it explains.
//
// GUI thread only; owned by its menu. The tip sits to the right of the menu, level with the top of
// the item it explains, or to the left where the screen ends first; long texts wrap. It is drawn in
// the menu's colours (ToolTipLabel).
#include "PelagoPanel/ToolTipLabel.h"

#include <QRect>

class QMenu;

namespace pelago {

class MenuToolTip : public ToolTipLabel {
  Q_OBJECT

 public:
  static constexpr int gap = 4;  // between the menu's edge and the tip

  explicit MenuToolTip(QMenu& menu);

  // Shows `text` for the item at `item` (global coordinates); an empty text hides the tip.
  void showFor(const QString& text, const QRect& item);

  // Where a tip of `size` goes for a menu at `menu` and an item at `item` on a screen whose usable area
  // is `available` (all global): beside the menu, never over it.
  static QPoint position(const QSize& size, const QRect& menu, const QRect& item, const QRect& available);

 private:
  QMenu& menu_;
};

}  // namespace pelago
