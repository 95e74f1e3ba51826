// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tray icon: a rounded frame with a small filled square in its upper right quarter. Panels come in
// every colour and no tray tells which, so the tray's renderings draw the shapes light with a dark rim:
// the light glyph reads on dark panels, the rim on light ones. GUI thread only (it makes pixmaps).
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRectF>

#include <array>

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

inline constexpr QColor glyphColor{245, 245, 245};
inline constexpr QColor rimColor{30, 30, 30};
// The sizes the tray icon is rendered at: 1x and 2x, and what trays commonly ask for.
inline constexpr std::array<int, 8> renderedSizes{16, 18, 22, 24, 32, 36, 48, 64};

// Draws the two shapes into the square `bounds` in `color`; the painter's state is left as it was.
void draw(QPainter& painter, const QRectF& bounds, const QColor& color);
// Draws the rim, then the shapes in glyphColor, into the square `bounds`; the painter's state is left
// as it was.
void drawForAnyPanel(QPainter& painter, const QRectF& bounds);

// One rendering for the tray, `pixels` square, on a transparent background.
QImage trayRendering(int pixels);

// Renderings at every size of renderedSizes, marked as a mask for the platforms that tint masks
// (Linux trays do not, hence the colours).
QIcon make();

}  // namespace pelago::PelagoIcon
