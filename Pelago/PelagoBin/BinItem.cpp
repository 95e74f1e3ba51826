// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoBin/BinItem.h"

#include "PelagoPanel/Contrast.h"
#include "PelagoPanel/SquareThumbnailView.h"

#include <QPainter>

namespace pelago {

// Works out a cell's colours and geometry and draws it in layers: tint and ring if selected, the
// focus marker if focused, and the thumbnail last, over the tint. All of it derives from the cell
// rectangle and the Look passed in; nothing is kept between calls. The marker lies outside the
// cell, so a repaint has to cover paintedRect() rather than the cell alone.
BinItem::Look BinItem::lookFor(const QPalette& palette) {
  const QColor tint = palette.color(QPalette::Highlight);
  const QColor window = palette.color(QPalette::Window);
  const QColor base = palette.color(QPalette::Base);
  return {tint, nearestWithContrast(tint, Qt::white, {window, base}, visibleMarkContrast),
          palette.color(QPalette::Text)};
}

QRectF BinItem::thumbnailRect(const QRectF& cell) {
  return cell.adjusted(thumbnailInset, thumbnailInset, -thumbnailInset, -thumbnailInset);
}

QRectF BinItem::paintedRect(const QRectF& cell) {
  // The marker ends 2 + 1.5 = 3.5 outside the cell; the extra 1 leaves room for antialiased edges.
  const qreal outside = focusGap + focusWidth + 1;
  return cell.adjusted(-outside, -outside, outside, outside);
}

void BinItem::paint(QPainter& painter, const QRectF& cell, const QImage& image, bool selected, bool focused,
                    const Look& look) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (selected) {
    QColor fill = look.tint;
    fill.setAlphaF(static_cast<float>(selectionAlpha));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(cell, cornerRadius, cornerRadius);
    // A pen straddles its path, so moving in by half the width keeps the ring inside the cell:
    // width 2 gives an inset of 1 and radius 4, whose outer edge meets the tint's radius of 5.
    const qreal half = ringWidth / 2;
    painter.setPen(QPen(look.ring, ringWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(cell.adjusted(half, half, -half, -half), cornerRadius - half, cornerRadius - half);
  }
  if (focused) {
    // The centre line of the stroke: 2 + 0.75 = 2.75 out, so it covers 2 to 3.5 and leaves the gap
    // clear.
    const qreal middle = focusGap + focusWidth / 2;
    painter.setPen(QPen(look.focus, focusWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(cell.adjusted(-middle, -middle, middle, middle), cornerRadius + middle,
                            cornerRadius + middle);
  }
  // Restored first, so the thumbnail is painted with the caller's own pen, brush and hints.
  painter.restore();
  SquareThumbnailView::paint(painter, thumbnailRect(cell), image);
}

}  // namespace pelago
