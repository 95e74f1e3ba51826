// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One cell of the Bin's grid: the thumbnail drawn as the menu's thumbnails are (aspect-filled into a
// rounded square), inset from the cell so that a selected cell shows a tinted rounded frame around
// it, edged by a ring that stands out from the panel; the grid's current cell, while the grid has
// the keyboard, has a focus marker around it, in the gap between the cells. Drawn on the GUI thread
// by the grid; the cell keeps no state, so a cell never shows an older picture than the one it is
// given.
#include <QColor>
#include <QImage>
#include <QPalette>
#include <QRectF>

class QPainter;

namespace pelago {

struct BinItem {
  static constexpr qreal thumbnailInset = 6;
  static constexpr qreal cornerRadius = 5;
  static constexpr qreal selectionAlpha = 0.24;
  static constexpr qreal ringWidth = 2;      // the selection's ring, inside the cell's edge
  static constexpr qreal focusGap = 2;       // between the cell's edge and the focus marker
  static constexpr qreal focusWidth = 1.5;

  // The colours of a cell on a panel of `palette`: the selection tint (the palette's highlight), the
  // ring (the tint, lightened as far as it takes to stand out from the panel by visibleMarkContrast)
  // and the focus marker (the palette's text colour).
  struct Look {
    QColor tint;
    QColor ring;
    QColor focus;
  };
  static Look lookFor(const QPalette& palette);

  // The thumbnail's square inside a cell: the cell inset by thumbnailInset on every side.
  static QRectF thumbnailRect(const QRectF& cell);
  // What a cell's drawing covers: the cell and its focus marker.
  static QRectF paintedRect(const QRectF& cell);
  // Draws the cell: when selected, the rounded tint at selectionAlpha and the ring; `image` (none:
  // nothing); when `focused`, the marker.
  static void paint(QPainter& painter, const QRectF& cell, const QImage& image, bool selected, bool focused,
                    const Look& look);
};

}  // namespace pelago
