// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoPanel/SquareThumbnailView.h"

#include <QPainter>
#include <QPainterPath>

namespace pelago {

SquareThumbnailView::SquareThumbnailView(QWidget* parent) : QWidget(parent) {}

void SquareThumbnailView::setImage(const QImage& image) {
  image_ = image;
  update();
}

void SquareThumbnailView::setPlaceholderOpacity(qreal opacity) {
  placeholderOpacity_ = opacity;
  update();
}

QRectF SquareThumbnailView::centredRect(const QRectF& bounds, const QSizeF& imageSize,
                                        Qt::AspectRatioMode mode) {
  const QSizeF size = imageSize.scaled(bounds.size(), mode);
  return {bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2,
          size.width(), size.height()};
}

void SquareThumbnailView::paint(QPainter& painter, const QRectF& bounds, const QImage& image,
                                qreal radius) {
  if (image.isNull()) return;
  painter.save();
  QPainterPath clip;
  clip.addRoundedRect(bounds, radius, radius);
  painter.setClipPath(clip, Qt::IntersectClip);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF target = centredRect(bounds, image.deviceIndependentSize(), Qt::KeepAspectRatioByExpanding);
  // The painter's bilinear filter samples only four source pixels per device pixel, so a shrink of
  // more than half aliases; the image is first reduced with area averaging to the device size.
  const QSize deviceSize = painter.deviceTransform().mapRect(target).size().toSize();
  const bool shrinks = deviceSize.width() < image.width() && deviceSize.height() < image.height();
  painter.drawImage(target, shrinks && !deviceSize.isEmpty()
                                ? image.scaled(deviceSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                : image);
  painter.restore();
}

void SquareThumbnailView::paintEvent(QPaintEvent*) {
  // The whole bounds are drawn every time: the dirty region is a fraction of a thumbnail's square.
  QPainter painter(this);
  const QRectF bounds = rect();
  if (placeholderOpacity_ > 0) {
    QColor color = palette().color(QPalette::WindowText);
    color.setAlphaF(static_cast<float>(placeholderOpacity_));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(bounds, cornerRadius, cornerRadius);
  }
  paint(painter, bounds, image_);
}

}  // namespace pelago
