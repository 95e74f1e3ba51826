// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoPanel/Contrast.h"

#include <algorithm>
#include <cmath>

namespace pelago {

namespace {

// Measures colour contrast and searches for colours that reach a required one. luminance() undoes
// the sRGB curve of each channel and weighs the three into a value from 0 to 1, which
// contrastRatio() compares for two colours. nearestWithContrast() combines that ratio with
// blended() to walk from one colour towards another. Nothing is shared between calls.
double luminance(const QColor& color) {
  const auto channel = [](double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
  const double first = luminance(a);
  const double second = luminance(b);
  // The lighter colour goes on top, so the order of the arguments doesn't matter. White on black
  // gives 1.05 / 0.05 = 21, equal colours give 1; the 0.05 also keeps the divisor above zero.
  return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor blended(const QColor& top, double weight, const QColor& below) {
  const auto mix = [weight](double a, double b) { return a * weight + b * (1 - weight); };
  return QColor::fromRgbF(static_cast<float>(mix(top.redF(), below.redF())),
                          static_cast<float>(mix(top.greenF(), below.greenF())),
                          static_cast<float>(mix(top.blueF(), below.blueF())));
}

QColor opaqueOver(const QColor& color, const QColor& below) {
  QColor opaque = color;
  opaque.setAlpha(255);
  // The colour's own alpha becomes the weight: black at alpha 0.25 over white gives 0.75 in each
  // channel.
  return blended(opaque, color.alphaF(), below);
}

QColor nearestWithContrast(const QColor& from, const QColor& to, std::initializer_list<QColor> backgrounds,
                           double ratio) {
  const auto enough = [&](const QColor& color) {
    return std::all_of(backgrounds.begin(), backgrounds.end(),
                       [&](const QColor& background) { return contrastRatio(color, background) >= ratio; });
  };
  if (enough(from)) return from;
  // The least weight of `to` that is enough, found by bisection.
  double low = 0, high = 1;
  // `high` moves only to a weight that passed, so the result has the contrast unless even `to`
  // lacks it and `high` stays 1. The search relies on the contrast staying sufficient from the
  // first weight that passes up to 1. Twenty halvings leave an interval of about one millionth.
  for (int step = 0; step < 20; ++step) {
    const double middle = (low + high) / 2;
    (enough(blended(to, middle, from)) ? high : low) = middle;
  }
  return blended(to, high, from);
}

}  // namespace pelago
