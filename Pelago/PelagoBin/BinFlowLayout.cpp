// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoBin/BinFlowLayout.h"

#include <algorithm>
#include <cmath>

namespace pelago {

int BinFlowLayout::columnCount(qreal width) const {
  // The last item in a row has no gap after it, so one gap is added before dividing: at width 336,
  // 318 / 106 gives exactly 3 columns.
  const qreal usable = width - 2 * sectionInset + minimumInteritemSpacing;
  const qreal pitch = itemSize_.width() + minimumInteritemSpacing;
  // At least 1, since frame() divides by this.
  return std::max(1, static_cast<int>(std::floor(usable / pitch)));
}

QRectF BinFlowLayout::frame(int item, qreal width) const {
  const int columns = columnCount(width);
  const int row = item / columns;
  const int column = item % columns;
  return {sectionInset + column * (itemSize_.width() + minimumInteritemSpacing),
          sectionInset + row * (itemSize_.height() + minimumLineSpacing), itemSize_.width(),
          itemSize_.height()};
}

qreal BinFlowLayout::contentHeight(int itemCount, qreal width) const {
  if (itemCount <= 0) return 0;
  // The last item is always in the lowest row: 4 items in 3 columns give 216 + 14 = 230.
  return frame(itemCount - 1, width).bottom() + sectionInset;
}

}  // namespace pelago
