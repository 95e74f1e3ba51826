// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoPanel/ToolTipLabel.h"

#include "PelagoPanel/Contrast.h"

#include <QScreen>
#include <QToolTip>

#include <algorithm>

namespace pelago {

// Lays out and places a plain-text tip that wears its owner window's colours. Showing a tip goes
// through a measuring step that refreshes the palette, takes the text and fixes the size;
// placement then uses that size to centre the tip and keep it on the owner's screen. The font,
// frame and margins set at construction feed the measurement, so they must be in place before a
// text is measured.
ToolTipLabel::ToolTipLabel(QWidget& owner)
    : QLabel(&owner, Qt::ToolTip | Qt::BypassGraphicsProxyWidget), owner_(owner) {
  setForegroundRole(QPalette::ToolTipText);
  setBackgroundRole(QPalette::ToolTipBase);
  setFont(QToolTip::font());
  setAutoFillBackground(true);
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
}

QPalette ToolTipLabel::paletteFor(const QPalette& palette) {
  QPalette tip = palette;
  const QColor background = palette.color(QPalette::Active, QPalette::Window);
  const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
  // Both groups get the owner's Active colours, so the tip looks the same whether or not its
  // window is active.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    tip.setColor(group, QPalette::ToolTipBase, background);
    tip.setColor(group, QPalette::Window, background);
    tip.setColor(group, QPalette::ToolTipText, opaqueOver(text, background));
    // The frame (QFrame::Plain draws it in the window text colour): between text and background.
    tip.setColor(group, QPalette::WindowText, blended(opaqueOver(text, background), 0.35, background));
  }
  return tip;
}

QSize ToolTipLabel::prepare(const QString& text) {
  setPalette(paletteFor(owner_.palette()));
  setText(text);
  const QMargins margins = contentsMargins();
  const int frame = 2 * frameWidth() + margins.left() + margins.right();
  // The frame takes 2 + 8 + 8 = 18, so a text 100 wide gives 120, while one 400 wide is capped at
  // 360 and wraps; the height must therefore come from the final width.
  const int width = std::min(fontMetrics().horizontalAdvance(text) + frame + 2, maximumWidth);
  resize(width, heightForWidth(width));
  return size();
}

void ToolTipLabel::showBelow(const QString& text, const QRect& item) {
  if (text.isEmpty()) {
    hide();
    return;
  }
  const QSize tip = prepare(text);
  QPoint at(item.center().x() - tip.width() / 2, item.bottom() + 4);
  if (QScreen* screen = owner_.screen()) {
    const QRect available = screen->availableGeometry();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires; a tip wider than the screen starts at its left edge.
    at.setX(std::clamp(at.x(), available.left(), std::max(available.left(), available.right() + 1 - tip.width())));
    // No room below: above the item.
    if (at.y() + tip.height() > available.bottom() + 1) at.setY(item.top() - 4 - tip.height());
  }
  move(at);
  show();
  raise();
}

}  // namespace pelago
