#include "PelagoBin/BinItem.h"

#include "PelagoPanel/SquareThumbnailView.h"

#include <QPainter>

namespace pelago {

QRectF BinItem::thumbnailRect(const QRectF& cell) {
  return cell.adjusted(thumbnailInset, thumbnailInset, -thumbnailInset, -thumbnailInset);
}

void BinItem::paint(QPainter& painter, const QRectF& cell, const QImage& image, bool selected, QColor tint) {
  if (selected) {
    tint.setAlphaF(static_cast<float>(selectionAlpha));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(cell, cornerRadius, cornerRadius);
    painter.restore();
  }
  SquareThumbnailView::paint(painter, thumbnailRect(cell), image);
}

}  // namespace pelago
