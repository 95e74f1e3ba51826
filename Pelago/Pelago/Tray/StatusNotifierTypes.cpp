// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Tray/StatusNotifierTypes.h"

#include <QDBusMetaType>
#include <QIcon>
#include <QImage>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace pelago::StatusNotifier {

// Converts between Qt's values and what a StatusNotifierItem exchanges with hosts. An icon becomes
// a list of renderings as raw bytes, which the stream operators marshal alone or inside a tool
// tip; registerTypes() makes these operators known to QtDBus. In the other direction, a host's
// click position is matched to a screen and scaled to Qt's coordinates. The functions keep no
// state of their own.
IconPixmap iconPixmap(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  IconPixmap pixmap{argb.width(), argb.height(), QByteArray()};
  // Rows are packed without padding. Widening the first factor keeps the product out of int
  // arithmetic.
  pixmap.bytes.resize(qsizetype{argb.width()} * argb.height() * 4);
  char* out = pixmap.bytes.data();
  for (int y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
      // An opaque pixel 0xFF102030 goes out as the bytes FF 10 20 30 whatever the machine's byte
      // order.
      const quint32 networkOrder = qToBigEndian(quint32{row[x]});
      std::memcpy(out, &networkOrder, 4);
      out += 4;
    }
  }
  return pixmap;
}

IconPixmapList iconPixmaps(const QIcon& icon) {
  QList<QSize> sizes = icon.availableSizes();
  std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
  IconPixmapList pixmaps;
  for (const QSize size : sizes) pixmaps.append(iconPixmap(icon.pixmap(size).toImage()));
  return pixmaps;
}

void registerTypes() {
  qDBusRegisterMetaType<IconPixmap>();
  qDBusRegisterMetaType<IconPixmapList>();
  qDBusRegisterMetaType<ToolTip>();
}

// Picks the screen nearest to the point, clamps the point onto it and divides the offset from its
// corner by the ratio. For a 1280 x 720 screen at (1920, 0) with ratio 2, the native area spans x
// 1920 to 4479: (3000, 501) becomes (2460, 250), and x 5000 is clamped to 4479 and becomes 3199,
// the screen's last column.
QPoint toDeviceIndependent(QPoint native, const QList<ScreenArea>& screens) {
  const ScreenArea* nearest = nullptr;
  QRect nearestNative;
  double nearestDistance = std::numeric_limits<double>::infinity();
  for (const ScreenArea& screen : screens) {
    const QSize nativeSize = (QSizeF(screen.geometry.size()) * screen.devicePixelRatio).toSize();
    const QRect nativeRect(screen.geometry.topLeft(), nativeSize);
    // An empty area would give std::clamp a lower bound above the upper one. A ratio of 0 also
    // ends here, before the division below.
    if (nativeRect.isEmpty()) continue;
    // In doubles: a host may send any 32-bit point, INT_MIN included, and distances of 2^32 squared
    // would overflow even 64-bit integers.
    const double dx = std::max({double(nativeRect.left()) - native.x(), 0.0, double(native.x()) - nativeRect.right()});
    const double dy = std::max({double(nativeRect.top()) - native.y(), 0.0, double(native.y()) - nativeRect.bottom()});
    const double distance = dx * dx + dy * dy;
    // A point inside a screen has distance 0; on a tie the screen listed first stays.
    if (distance < nearestDistance) {
      nearest = &screen;
      nearestNative = nativeRect;
      nearestDistance = distance;
    }
  }
  if (nearest == nullptr) return native;
  const QPoint inside(std::clamp(native.x(), nearestNative.left(), nearestNative.right()),
                      std::clamp(native.y(), nearestNative.top(), nearestNative.bottom()));
  const QPoint origin = nearestNative.topLeft();
  // The device-independent pixel that holds the native one (rounding would put a screen's last native
  // pixel one past its edge at fractional and double densities).
  const QPointF scaled = QPointF(inside - origin) / nearest->devicePixelRatio;
  return origin + QPoint(int(std::floor(scaled.x())), int(std::floor(scaled.y())));
}

// The order of the fields is the wire format (iiay), so the reading operator has to follow it
// exactly.
QDBusArgument& operator<<(QDBusArgument& argument, const IconPixmap& pixmap) {
  argument.beginStructure();
  argument << pixmap.width << pixmap.height << pixmap.bytes;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, IconPixmap& pixmap) {
  argument.beginStructure();
  argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const ToolTip& toolTip) {
  argument.beginStructure();
  // The renderings are written as a nested array of structures by the operator for IconPixmap
  // above.
  argument << toolTip.iconName << toolTip.iconPixmaps << toolTip.title << toolTip.description;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ToolTip& toolTip) {
  argument.beginStructure();
  argument >> toolTip.iconName >> toolTip.iconPixmaps >> toolTip.title >> toolTip.description;
  argument.endStructure();
  return argument;
}

}  // namespace pelago::StatusNotifier
