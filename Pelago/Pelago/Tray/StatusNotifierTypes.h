// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a StatusNotifierItem says on the bus, as plain values: the icon's renderings in the form hosts
// read them, the tool tip, their D-Bus marshalling, and the mapping of a host's click position onto
// Qt's coordinates. No bus needed; any thread (the types are registered once, on the GUI thread).
#include <QByteArray>
#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QPoint>
#include <QRect>
#include <QString>

class QIcon;
class QImage;

namespace pelago::StatusNotifier {

// One rendering of the icon: ARGB32, not premultiplied, each pixel's four bytes in network byte order
// (alpha first). D-Bus signature (iiay).
struct IconPixmap {
  int width = 0;
  int height = 0;
  QByteArray bytes;
};
using IconPixmapList = QList<IconPixmap>;

// D-Bus signature (sa(iiay)ss): an icon name, icon renderings, a title, a description.
struct ToolTip {
  QString iconName;
  IconPixmapList iconPixmaps;
  QString title;
  QString description;
};

IconPixmap iconPixmap(const QImage& image);
// Every size the icon has a rendering for, smallest first.
IconPixmapList iconPixmaps(const QIcon& icon);

// Registers the types above with QtDBus; before an object that uses them is exported. Idempotent.
void registerTypes();

// A screen as Qt describes it: its geometry in device-independent coordinates (whose top left corner
// is also its top left corner in the display server's pixels) and its device pixel ratio.
struct ScreenArea {
  QRect geometry;
  qreal devicePixelRatio = 1;
};

// Maps a host's click position onto Qt's device-independent global coordinates. Hosts give positions
// in the display server's pixels: X11 root coordinates; under XWayland, the compositor's layout
// coordinates, which are XWayland's root coordinates. A point outside every screen is first moved
// onto the nearest one, so the menu never opens off screen. With no screens the point is returned as
// it is.
QPoint toDeviceIndependent(QPoint native, const QList<ScreenArea>& screens);

QDBusArgument& operator<<(QDBusArgument& argument, const IconPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, IconPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const ToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& argument, ToolTip& toolTip);

}  // namespace pelago::StatusNotifier

Q_DECLARE_METATYPE(pelago::StatusNotifier::IconPixmap)
Q_DECLARE_METATYPE(pelago::StatusNotifier::ToolTip)
