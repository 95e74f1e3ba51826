// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An image drawn aspect-filled into a rounded square, whatever the image's proportions.
//
// GUI thread only. The view owns a copy of its image (QImage shares the pixels implicitly). A null
// image (which includes one without width or height) draws nothing; the placeholder, when the owner
// asks for one, is all that shows then. paint() is the drawing itself, for other views that show
// thumbnails the same way.
#include <QImage>
#include <QWidget>

class QPainter;

namespace pelago {

class SquareThumbnailView : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal cornerRadius = 4;

  explicit SquareThumbnailView(QWidget* parent = nullptr);

  const QImage& image() const { return image_; }
  void setImage(const QImage& image);

  // A rounded square in the palette's text colour at `opacity` behind the image (0, the default:
  // none). It follows palette changes, so it stays faint on light and dark menus alike.
  void setPlaceholderOpacity(qreal opacity);

  // Draws `image` so that it covers `bounds` (centred, overflowing on its long axis), clipped to
  // `bounds` rounded by `radius`, with smooth scaling. Draws nothing for a null image. The painter's
  // state is left as it was.
  static void paint(QPainter& painter, const QRectF& bounds, const QImage& image,
                    qreal radius = cornerRadius);
  // An image of `imageSize` scaled by `mode` (Qt::KeepAspectRatioByExpanding is how paint() fills,
  // Qt::KeepAspectRatio fits) and centred on `bounds`.
  static QRectF centredRect(const QRectF& bounds, const QSizeF& imageSize, Qt::AspectRatioMode mode);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  qreal placeholderOpacity_ = 0;
};

}  // namespace pelago
