/*
 * Paints the icon from one set of vector shapes at each size: make() asks rendering() for a pixmap
 * per size, and rendering() has draw() fill a transparent image.
 */
#include "Pelago/PelagoIcon.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace pelago::PelagoIcon {

namespace {

QPixmap rendering(int pixels, const QColor& color) {
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  draw(painter, QRectF(0, 0, pixels, pixels), color);
  painter.end();
  return QPixmap::fromImage(image);
}

}  // namespace

void draw(QPainter& painter, const QRectF& bounds, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(bounds.topLeft());
  // Scaling comes after the move, so the offset stays in the caller's units. At 18 pixels a design
  // unit is 18/44, about 0.41 pixel, making the 4.5 unit frame line about 1.8 pixels wide.
  painter.scale(bounds.width() / designSize, bounds.height() / designSize);
  painter.setPen(QPen(color, frameLineWidth));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(frameRect, frameRadius, frameRadius);
  // Without a pen the square keeps its exact size; an outline would widen it.
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawRoundedRect(innerRect, innerRadius, innerRadius);
  painter.restore();
}

QIcon make(const QColor& color) {
  QIcon icon;
  icon.addPixmap(rendering(pointSize, color));
  icon.addPixmap(rendering(2 * pointSize, color));
  icon.setIsMask(true);
  return icon;
}

QIcon make() { return make(QGuiApplication::palette().color(QPalette::WindowText)); }

}  // namespace pelago::PelagoIcon
