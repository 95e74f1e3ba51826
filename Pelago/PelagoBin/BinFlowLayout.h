// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the Bin's grid puts its cells: rows of equal square-ish items, left to right and wrapping,
// inside fixed insets. Pure geometry in the grid's content coordinates (origin at the top left of the
// scrolled content, y downwards), computed afresh from the width it is given, so every resize and
// every item-size change reflows at once. Not thread-bound; the grid uses it on the GUI thread.
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>

namespace pelago {

class BinFlowLayout {
 public:
  static constexpr qreal defaultItemSide = 96;
  static constexpr qreal minimumInteritemSpacing = 10;
  static constexpr qreal minimumLineSpacing = 10;
  static constexpr qreal sectionInset = 14;

  QSizeF itemSize() const { return itemSize_; }
  void setItemSize(QSizeF size) { itemSize_ = size; }

  // Items per row at `width`: as many as fit between the insets, at least one.
  int columnCount(qreal width) const;
  // The frame of item `item` (0 is the top left one) at `width`.
  QRectF frame(int item, qreal width) const;
  // The height that holds `itemCount` items at `width`, insets included; 0 without items.
  qreal contentHeight(int itemCount, qreal width) const;

 private:
  QSizeF itemSize_{defaultItemSide, defaultItemSide};
};

}  // namespace pelago
