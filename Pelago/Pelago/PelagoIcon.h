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

// Draws the two shapes into the square `bounds` in `color`; the painter's state is left as it was.
void draw(QPainter& painter, const QRectF& bounds, const QColor& color);

// Renderings at 1x and 2x (18 and 36 pixels) in `color`, marked as a mask for the platforms that
// tint masks (Linux trays do not, hence the colour).
QIcon make(const QColor& color);
// In the window-text colour of the application's palette: light on dark panels, dark on light ones.
QIcon make();

}  // namespace pelago::PelagoIcon
