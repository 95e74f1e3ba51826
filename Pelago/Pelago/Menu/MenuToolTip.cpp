#include "Pelago/Menu/MenuToolTip.h"

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

namespace pelago {

MenuToolTip::MenuToolTip(QMenu& menu)
    : QLabel(&menu, Qt::ToolTip | Qt::BypassGraphicsProxyWidget), menu_(menu) {
  setForegroundRole(QPalette::ToolTipText);
  setBackgroundRole(QPalette::ToolTipBase);
  setPalette(QToolTip::palette());
  setFont(QToolTip::font());
  setAutoFillBackground(true);
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  setMargin(1 + style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, this));
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
}

void MenuToolTip::showFor(const QString& text, const QRect& item) {
  if (text.isEmpty()) {
    hide();
    return;
  }
  setText(text);
  const int frame = 2 * (margin() + frameWidth());
  const int width = std::min(fontMetrics().horizontalAdvance(text) + frame + 2, maximumWidth);
  resize(width, heightForWidth(width));
  QScreen* screen = menu_.screen();
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
  move(position(size(), menu_.geometry(), item, available));
  show();
  raise();
}

QPoint MenuToolTip::position(const QSize& size, const QRect& menu, const QRect& item, const QRect& available) {
  // QRect's right() is the last pixel inside; the edges here are one past it.
  const int menuRight = menu.left() + menu.width();
  const int areaRight = available.left() + available.width();
  const int right = menuRight + gap;
  const int left = menu.left() - gap - size.width();
  const int x = right + size.width() <= areaRight || left < available.left() ? right : left;
  const int areaBottom = available.top() + available.height();
  const int y = std::max(available.top(), std::min(item.top(), areaBottom - size.height()));
  return {x, y};
}

}  // namespace pelago
