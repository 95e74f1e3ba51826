#pragma once
// One cell of the Bin's grid: the thumbnail drawn as the menu's thumbnails are (aspect-filled into a
// rounded square), inset from the cell so that a selected cell shows a tinted rounded frame around
// it. Drawn on the GUI thread by the grid; the cell keeps no state, so a cell never shows an older
// picture than the one it is given.
#include <QColor>
#include <QImage>
#include <QRectF>

class QPainter;

namespace pelago {

struct BinItem {
  static constexpr qreal thumbnailInset = 6;
  static constexpr qreal cornerRadius = 5;
  static constexpr qreal selectionAlpha = 0.24;

  // The thumbnail's square inside a cell: the cell inset by thumbnailInset on every side.
  static QRectF thumbnailRect(const QRectF& cell);
  // Draws the cell: the rounded `tint` at selectionAlpha when selected, then `image` (none: nothing).
  static void paint(QPainter& painter, const QRectF& cell, const QImage& image, bool selected, QColor tint);
};

}  // namespace pelago
