// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Tray/PelagoIcon.h"

#include <QPainter>
#include <QPixmap>

namespace pelago::PelagoIcon {

namespace {

// About one pixel at 1x on either side of every edge; the frame's rim still ends inside the design space.
constexpr qreal rimWidth = 2.5;

// The shapes in design units, each edge moved outwards by `grownBy`.
void drawShapes(QPainter& painter, const QColor& color, qreal grownBy) {
  painter.setPen(QPen(color, frameLineWidth + 2 * grownBy));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(frameRect, frameRadius, frameRadius);
  painter.setPen(grownBy > 0 ? QPen(color, 2 * grownBy) : QPen(Qt::NoPen));
  painter.setBrush(color);
  painter.drawRoundedRect(innerRect, innerRadius, innerRadius);
}

// Maps the design space onto `bounds` for `drawing`; the painter's state is restored afterwards.
template <typename Drawing>
void inDesignSpace(QPainter& painter, const QRectF& bounds, Drawing drawing) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(bounds.topLeft());
  painter.scale(bounds.width() / designSize, bounds.height() / designSize);
  drawing();
  painter.restore();
}

}  // namespace

void draw(QPainter& painter, const QRectF& bounds, const QColor& color) {
  inDesignSpace(painter, bounds, [&] { drawShapes(painter, color, 0); });
}

void drawForAnyPanel(QPainter& painter, const QRectF& bounds) {
  inDesignSpace(painter, bounds, [&] {
    drawShapes(painter, rimColor, rimWidth);
    drawShapes(painter, glyphColor, 0);
  });
}

QImage trayRendering(int pixels) {
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  drawForAnyPanel(painter, QRectF(0, 0, pixels, pixels));
  painter.end();
  return image;
}

QIcon make() {
  QIcon icon;
  for (const int pixels : renderedSizes) icon.addPixmap(QPixmap::fromImage(trayRendering(pixels)));
  icon.setIsMask(true);
  return icon;
}

}  // namespace pelago::PelagoIcon
