// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the panel's widget suites share besides their QApplication (TestApplication.h): pictures
// whose regions can be told apart in a rendering.
#include "PipelineTestSupport.h"
#include "TestApplication.h"
#include "TestPictures.h"

#include <QColor>
#include <QImage>
#include <QPainter>

namespace panel_testing {

inline QImage solidImage(QSize size, QColor color) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

// A 200 x 100 picture: black, with a green band over the middle quarter of its width
// (x 75 to 125) and a red band over its bottom tenth (y 90 to 100).
inline QImage bandedImage() {
  QImage image = solidImage({200, 100}, Qt::black);
  QPainter painter(&image);
  painter.fillRect(75, 0, 50, 100, Qt::green);
  painter.fillRect(0, 90, 200, 10, Qt::red);
  return image;
}

inline bool near(QColor actual, QColor expected, int tolerance = 40) {
  return testing_support::colorsNear(actual, expected, tolerance);
}

}  // namespace panel_testing
