// SPDX-License-Identifier: GPL-3.0-or-later
// pelago-launcher-icon OUTPUT-FOLDER: writes the launcher icon into a hicolor icon theme tree, as
// scalable/apps/pelago.svg and SIZExSIZE/apps/pelago.png for the sizes desktops look up. The build
// runs it, so that the scalable icon and every rendering come from the tray icon's own shapes (on a
// light tile that shows on light and dark backgrounds alike) and no SVG renderer is needed.
#include "Pelago/Tray/PelagoIcon.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdio>

namespace {

using namespace pelago::PelagoIcon;

// The inset leaves room for the outline, which is centred on this edge. Half of its 0.5 width
// falls outside, so it ends 0.25 units from the border and is not clipped.
constexpr QRectF tileRect{0.5, 0.5, designSize - 1, designSize - 1};
constexpr qreal tileRadius = 9;
constexpr qreal tileLineWidth = 0.5;
const QColor tileFill(0xf4, 0xf4, 0xf4);
const QColor tileLine(0xd0, 0xd0, 0xd0);
const QColor ink(0x2e, 0x2e, 0x2e);

constexpr int pixelSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// Six significant digits without trailing zeros: 9 becomes "9" and 0.5 becomes "0.5".
// QString::number ignores the locale, so the decimal sign is the point SVG requires.
QString number(qreal value) { return QString::number(value, 'g', 6); }

// The %5 appears twice, so one radius rounds both axes. Here paint is finished attribute text and
// goes in unescaped.
QString svgRect(const QRectF& rect, qreal radius, const QString& paint) {
  return QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" ry=\"%5\" %6/>\n")
      .arg(number(rect.x()), number(rect.y()), number(rect.width()), number(rect.height()), number(radius), paint);
}

// SVG paints in document order, so the tile must come first, then the frame and the inner shape on
// top. Coordinates stay in design units; the viewBox scales them to whatever size is shown.
QString svg() {
  const QString size = number(designSize);
  return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" viewBox=\"0 0 %1 %1\">\n")
             .arg(size) +
         svgRect(tileRect, tileRadius,
                 QStringLiteral("fill=\"%1\" stroke=\"%2\" stroke-width=\"%3\"")
                     .arg(tileFill.name(), tileLine.name(), number(tileLineWidth))) +
         svgRect(frameRect, frameRadius,
                 QStringLiteral("fill=\"none\" stroke=\"%1\" stroke-width=\"%2\"").arg(ink.name(), number(frameLineWidth))) +
         svgRect(innerRect, innerRadius, QStringLiteral("fill=\"%1\"").arg(ink.name())) + QStringLiteral("</svg>\n");
}

// Must be kept in step with svg(): the tile is painted here from the same constants, while the
// icon on it comes from draw().
QImage rendering(int pixels) {
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels. Clearing it also keeps the corners outside the rounded
  // tile transparent.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.save();
  painter.scale(pixels / designSize, pixels / designSize);
  painter.setPen(QPen(tileLine, tileLineWidth));
  painter.setBrush(tileFill);
  painter.drawRoundedRect(tileRect, tileRadius, tileRadius);
  // The tile was drawn in design units, but draw() is given its rectangle in pixels, so the scale
  // has to be undone first.
  painter.restore();
  draw(painter, QRectF(0, 0, pixels, pixels), ink);
  painter.end();
  return image;
}

bool writeText(const QString& path, const QString& text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // QFile buffers writes, so an error such as a full disk may show up only at the flush; both
  // results count.
  return file.write(text.toUtf8()) >= 0 && file.flush();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: pelago-launcher-icon OUTPUT-FOLDER\n", stderr);
    return 64;
  }
  const QDir root(QString::fromLocal8Bit(argv[1]));
  const QString scalable = root.filePath(QStringLiteral("scalable/apps"));
  // mkpath() creates missing parents and also succeeds if the folder exists, so the tool can run
  // again over its own output.
  if (!QDir().mkpath(scalable) || !writeText(scalable + QStringLiteral("/pelago.svg"), svg())) {
    std::fprintf(stderr, "pelago-launcher-icon: cannot write %s/pelago.svg\n", qPrintable(scalable));
    return 1;
  }
  for (const int pixels : pixelSizes) {
    const QString folder = root.filePath(QStringLiteral("%1x%1/apps").arg(pixels));
    // Each size is drawn afresh instead of being shrunk from a large one. The first failure ends
    // the run, and files written before it stay in place.
    if (!QDir().mkpath(folder) || !rendering(pixels).save(folder + QStringLiteral("/pelago.png"), "PNG")) {
      std::fprintf(stderr, "pelago-launcher-icon: cannot write %s/pelago.png\n", qPrintable(folder));
      return 1;
    }
  }
  return 0;
}
