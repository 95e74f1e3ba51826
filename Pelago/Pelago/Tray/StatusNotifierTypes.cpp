#include "Pelago/Tray/StatusNotifierTypes.h"

#include <QDBusMetaType>
#include <QIcon>
#include <QImage>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

namespace pelago::StatusNotifier {

IconPixmap iconPixmap(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  IconPixmap pixmap{argb.width(), argb.height(), QByteArray()};
  pixmap.bytes.resize(qsizetype{argb.width()} * argb.height() * 4);
  char* out = pixmap.bytes.data();
  for (int y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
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

QPoint toDeviceIndependent(QPoint native, const QList<ScreenArea>& screens) {
  const ScreenArea* nearest = nullptr;
  QRect nearestNative;
  qint64 nearestDistance = std::numeric_limits<qint64>::max();
  for (const ScreenArea& screen : screens) {
    const QSize nativeSize = (QSizeF(screen.geometry.size()) * screen.devicePixelRatio).toSize();
    const QRect nativeRect(screen.geometry.topLeft(), nativeSize);
    if (nativeRect.isEmpty()) continue;
    const int dx = std::max({nativeRect.left() - native.x(), 0, native.x() - nativeRect.right()});
    const int dy = std::max({nativeRect.top() - native.y(), 0, native.y() - nativeRect.bottom()});
    const qint64 distance = qint64{dx} * dx + qint64{dy} * dy;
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
  return origin + (QPointF(inside - origin) / nearest->devicePixelRatio).toPoint();
}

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
