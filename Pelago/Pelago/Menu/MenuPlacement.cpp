// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Menu/MenuPlacement.h"

#include <algorithm>

namespace pelago::MenuPlacement {

namespace {

// QRect's right() and bottom() are the last pixels inside; these are one past them.
int rightEdge(const QRect& rect) { return rect.left() + rect.width(); }
int bottomEdge(const QRect& rect) { return rect.top() + rect.height(); }

// `start` for a span of `length` kept inside [low, high); at `low` when it is longer than that.
int pulledIn(int start, int length, int low, int high) { return std::max(low, std::min(start, high - length)); }

}  // namespace

// The edges are half-open: with usable covering rows 30 to 1079, a centre at y 29 is in the top
// panel, while 30 and 1079 are inside. Rows are tested before columns, so a centre in a corner
// beyond both counts as top or bottom.
PanelEdge panelEdge(const QRect& anchor, const QRect& usable) {
  const QPoint centre = anchor.center();
  if (centre.y() < usable.top()) return PanelEdge::top;
  if (centre.y() >= bottomEdge(usable)) return PanelEdge::bottom;
  if (centre.x() < usable.left()) return PanelEdge::left;
  if (centre.x() >= rightEdge(usable)) return PanelEdge::right;
  return PanelEdge::none;
}

QPoint position(const QRect& anchor, const QSize& menuSize, const QRect& usable) {
  const int w = menuSize.width();
  const int h = menuSize.height();
  // For a usable right edge of 1920, an anchor at x 1800 and a menu 300 wide, this gives 1620.
  const int alignedX = pulledIn(anchor.left(), w, usable.left(), rightEdge(usable));
  const int alignedY = pulledIn(anchor.top(), h, usable.top(), bottomEdge(usable));
  switch (panelEdge(anchor, usable)) {
    case PanelEdge::top:
      // The lower of the icon's bottom and the panel's edge: an icon ending at 24 in a panel 30
      // deep opens the menu at 30, one reaching 34 opens it at 34.
      return {alignedX, pulledIn(std::max(bottomEdge(anchor), usable.top()), h, usable.top(), bottomEdge(usable))};
    case PanelEdge::bottom:
      return {alignedX, pulledIn(std::min(anchor.top(), bottomEdge(usable)) - h, h, usable.top(), bottomEdge(usable))};
    case PanelEdge::left:
      return {pulledIn(std::max(rightEdge(anchor), usable.left()), w, usable.left(), rightEdge(usable)), alignedY};
    case PanelEdge::right:
      return {pulledIn(std::min(anchor.left(), rightEdge(usable)) - w, w, usable.left(), rightEdge(usable)), alignedY};
    case PanelEdge::none:
      break;
  }
  const int below = bottomEdge(anchor);
  if (below + h <= bottomEdge(usable)) return {alignedX, below};
  const int above = anchor.top() - h;
  if (above >= usable.top()) return {alignedX, above};
  // It fits neither below nor above, so it may cover the anchor. A menu taller than the usable
  // area starts at its top, keeping the first items in view.
  return {alignedX, std::max(usable.top(), bottomEdge(usable) - h)};
}

std::optional<QRect> usableBesidePoint(const QPoint& point, const QRect& screen) {
  const int fromTop = point.y() - screen.top();
  const int fromBottom = bottomEdge(screen) - 1 - point.y();
  const int fromLeft = point.x() - screen.left();
  const int fromRight = rightEdge(screen) - 1 - point.x();
  const int nearest = std::min({fromTop, fromBottom, fromLeft, fromRight});
  // A negative distance means the point is off the screen.
  if (nearest < 0 || nearest >= maximumPanelDepth) return std::nullopt;
  // The panel's depth: through the point and as far again beyond it.
  const int depth = 2 * nearest + 1;
  QRect usable = screen;
  // On equal distances the earlier test wins, so a point at 5, 5 from the top left corner is given
  // a top panel. For y 13 on a screen starting at 0 the depth is 27: rows 0 to 26 are the panel,
  // with the point in the middle.
  if (nearest == fromTop) {
    usable.setTop(screen.top() + depth);
  } else if (nearest == fromBottom) {
    // bottom() is the last row inside, so subtracting the depth removes exactly that many rows:
    // 1079 less 27 leaves 1052 as the last usable one.
    usable.setBottom(screen.bottom() - depth);
  } else if (nearest == fromLeft) {
    usable.setLeft(screen.left() + depth);
  } else {
    usable.setRight(screen.right() - depth);
  }
  return usable;
}

// The first side with a gap wins, in the order top, bottom, left, right. With 27 rows reserved at
// the top of a 1920 x 1080 screen at the origin, the result is the 1 x 27 strip at 1919, 0.
QRect panelEnd(const QRect& screen, const QRect& usable) {
  if (usable.top() > screen.top()) return {screen.right(), screen.top(), 1, usable.top() - screen.top()};
  if (usable.bottom() < screen.bottom()) return {screen.right(), usable.bottom() + 1, 1, screen.bottom() - usable.bottom()};
  if (usable.left() > screen.left()) return {screen.left(), screen.bottom(), usable.left() - screen.left(), 1};
  if (usable.right() < screen.right()) return {usable.right() + 1, screen.bottom(), screen.right() - usable.right(), 1};
  return {screen.right(), screen.top(), 1, 1};
}

// Offset 1, 13 with the pointer at 1415, 13 gives the corner 1414, 0 and a size of 2 x 14, whose
// last pixel is the pointer's. The offset must not be negative, or the size could come out empty;
// namesWidgetRelativePoint() accepts only 0 to 63 on each axis.
QRect anchorFromOffset(const QPoint& offset, const QPoint& pointer) {
  // From the widget's corner through the pointer: the part of the icon known to be there.
  return {pointer - offset, QSize(offset.x() + 1, offset.y() + 1)};
}

}  // namespace pelago::MenuPlacement
