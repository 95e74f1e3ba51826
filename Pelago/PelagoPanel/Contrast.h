// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Colour contrast as WCAG measures it, and the colours that reach a given contrast. Pure functions
// of opaque colours (alpha is ignored); any thread.
#include <QColor>

#include <initializer_list>

namespace pelago {

// WCAG's minimum for body text, with a little to spare for the rendering's rounding.
constexpr double readableTextContrast = 4.6;
// WCAG's minimum for the parts of a control that show its state (a selection ring, a focus marker).
constexpr double visibleMarkContrast = 3.0;

// The contrast ratio of two colours, 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);
// `top` laid over `below` at `weight` (0: `below`, 1: `top`).
QColor blended(const QColor& top, double weight, const QColor& below);
// A colour with transparency as it shows over the opaque `below`.
QColor opaqueOver(const QColor& color, const QColor& below);
// The colour nearest to `from` on the way to `to` that has at least `ratio` against every one of
// `backgrounds`: `from` itself when it has, `to` when nothing before it does.
QColor nearestWithContrast(const QColor& from, const QColor& to, std::initializer_list<QColor> backgrounds,
                           double ratio);

}  // namespace pelago
