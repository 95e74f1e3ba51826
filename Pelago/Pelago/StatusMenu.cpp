#include "Pelago/StatusMenu.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>

namespace pelago {

void StatusMenu::popUpAt(const QRect& iconGeometry) {
  iconGeometry_ = iconGeometry;
  if (!iconGeometry.isValid()) {
    popup(QCursor::pos());
    return;
  }
  QScreen* screen = QGuiApplication::screenAt(iconGeometry.center());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    popup(iconGeometry.bottomLeft());
    return;
  }
  popup(position(iconGeometry, sizeHint(), screen->availableGeometry()));
}

QPoint StatusMenu::position(const QRect& iconGeometry, const QSize& menuSize, const QRect& available) {
  // QRect's right() and bottom() are the last pixels inside; the edges below are one past them.
  const int areaRight = available.left() + available.width();
  const int areaBottom = available.top() + available.height();
  const int x = std::max(available.left(), std::min(iconGeometry.left(), areaRight - menuSize.width()));
  const int below = iconGeometry.top() + iconGeometry.height();
  const int above = iconGeometry.top() - menuSize.height();
  int y = below;
  if (below + menuSize.height() > areaBottom) {
    y = above >= available.top() ? above : std::max(available.top(), areaBottom - menuSize.height());
  }
  return {x, y};
}

void StatusMenu::keyPressEvent(QKeyEvent* event) {
  const QKeySequence pressed(event->keyCombination());
  for (QAction* action : actions()) {
    if (!action->isEnabled() || !action->isVisible() || action->shortcut().isEmpty()) continue;
    if (action->shortcut().matches(pressed) != QKeySequence::ExactMatch) continue;
    // As a click does: the menu closes first, then the action runs.
    hide();
    action->trigger();
    return;
  }
  QMenu::keyPressEvent(event);
}

void StatusMenu::mousePressEvent(QMouseEvent* event) {
  if (onIcon(*event)) return;
  QMenu::mousePressEvent(event);
}

// A release outside the menu closes it once the pointer has been over it: not the release of a press
// on the icon.
void StatusMenu::mouseReleaseEvent(QMouseEvent* event) {
  if (onIcon(*event)) return;
  QMenu::mouseReleaseEvent(event);
}

bool StatusMenu::onIcon(const QMouseEvent& event) const {
  return iconGeometry_.isValid() && !rect().contains(event.position().toPoint()) &&
         iconGeometry_.contains(event.globalPosition().toPoint());
}

}  // namespace pelago
