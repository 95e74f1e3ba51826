// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Menu/MenuToolTip.h"

#include <QMenu>
#include <QScreen>

#include <algorithm>

namespace pelago {

MenuToolTip::MenuToolTip(QMenu& menu) : ToolTipLabel(menu), menu_(menu) {}

void MenuToolTip::showFor(const QString& text, const QRect& item) {
  if (text.isEmpty()) {
    hide();
    return;
  }
  // The position depends on the size this returns, so it comes before move().
  const QSize tip = prepare(text);
  QScreen* screen = menu_.screen();
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
  move(position(tip, menu_.geometry(), item, available));
  show();
  raise();
}

QPoint MenuToolTip::position(const QSize& size, const QRect& menu, const QRect& item, const QRect& available) {
  // QRect's right() is the last pixel inside; the edges here are one past it.
  const int menuRight = menu.left() + menu.width();
  const int areaRight = available.left() + available.width();
  const int right = menuRight + gap;
  const int left = menu.left() - gap - size.width();
  // The left side is used only when the right is too narrow and the left has room: a menu from
  // 1500 to 1800 and a tip 200 wide on a 1920 screen give 1296. If neither fits, the tip runs past
  // the right edge instead of covering the menu.
  const int x = right + size.width() <= areaRight || left < available.left() ? right : left;
  const int areaBottom = available.top() + available.height();
  // Pulled up to end within the area; a tip taller than the area starts at its top.
  const int y = std::max(available.top(), std::min(item.top(), areaBottom - size.height()));
  return {x, y};
}

}  // namespace pelago
