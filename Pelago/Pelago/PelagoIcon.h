#pragma once
// The tray icon: a rounded frame with a small filled square in its upper right quarter, drawn in one
// colour. GUI thread only (it makes pixmaps).
#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace pelago::PelagoIcon {

inline constexpr int pointSize = 18;
// The shapes' design space, scaled uniformly onto the icon.
inline constexpr qreal designSize = 44;
// In design units, y downwards: the frame is symmetric, and the inner square's top edge lies 11
// units below the top (22 units above the bottom in the drawing's y-up terms). The launcher icon's
// renderer (packaging/) writes the same shapes as SVG.
inline constexpr QRectF frameRect{5, 5, 34, 34};
inline constexpr qreal frameRadius = 10;
inline constexpr qreal frameLineWidth = 4.5;
inline constexpr QRectF innerRect{23, 11, 11, 11};
inline constexpr qreal innerRadius = 3;

// Draws the two shapes into the square `bounds` in `color`; the painter's state is left as it was.
void draw(QPainter& painter, const QRectF& bounds, const QColor& color);

// Renderings at 1x and 2x (18 and 36 pixels) in `color`, marked as a mask for the platforms that
// tint masks (Linux trays do not, hence the colour).
QIcon make(const QColor& color);
// In the window-text colour of the application's palette: light on dark panels, dark on light ones.
QIcon make();

}  // namespace pelago::PelagoIcon
