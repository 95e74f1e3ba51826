// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the tray menu opens: the rules as pure functions of rectangles, in Qt's global
// device-independent coordinates (y down). No widgets, any thread.
//
// The words used below:
// - `anchor`: what the menu opens beside: the icon's geometry, or the 1 x 1 rectangle of the point a
//   tray named for it.
// - `screen`: the geometry of the screen holding the anchor.
// - `usable`: that screen less the panels that reserve space on it (the work area): a menu beside a
//   panel goes past the panel's edge, never over the panel. Equal to `screen` when no panel reserves
//   space or none is known.
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace pelago::MenuPlacement {

// The side of the screen whose panel holds the anchor: the band between `screen`'s edge and
// `usable` that the anchor's centre lies in; none when it lies inside `usable` (a panel that reserves
// no space, or an icon on no panel).
enum class PanelEdge { none, top, bottom, left, right };
PanelEdge panelEdge(const QRect& anchor, const QRect& usable);

// The top left corner of a menu of `menuSize` opened for `anchor`, inside `usable` wherever it fits:
// - beside a panel (panelEdge not none), past the panel's inner edge, next to the anchor along the
//   panel (aligned with its left or top edge, pulled in to stay inside `usable`);
// - for an anchor inside `usable`, below it when the menu fits there, else above it, else as far
//   down as it fits; aligned with the anchor's left edge and pulled in.
QPoint position(const QRect& anchor, const QSize& menuSize, const QRect& usable);

// A host's point may lie in a panel that no work area tells of (a Wayland compositor shows X11 clients
// none): the deepest a panel along `screen`'s nearest edge to `point` is taken to reach, at the point's
// distance from that edge, twice over (a click lands within the panel, most often about its middle).
// None when the point is farther than maximumPanelDepth from every edge: then it is in no panel.
static constexpr int maximumPanelDepth = 64;
std::optional<QRect> usableBesidePoint(const QPoint& point, const QRect& screen);

// Where the icon is taken to be when the host named no point on the screen: along the panel at the
// end where bars keep the tray (the right end of a top or bottom panel, the bottom end of a side
// one), across the panel's depth; the screen's top right pixel when no panel is known.
QRect panelEnd(const QRect& screen, const QRect& usable);

// The icon's place when a host named a point relative to its icon (waybar names the click's position
// inside the icon's widget): the widget's corner, `offset` back from the pointer's position at the click.
QRect anchorFromOffset(const QPoint& offset, const QPoint& pointer);

}  // namespace pelago::MenuPlacement
