// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Tray/XEmbedStatusItem.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace pelago {

namespace {

// The window Qt embeds into the tray: a top-level widget of its own, known by its object name.
QWidget* embeddedWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QLatin1String("QSystemTrayIconSys")) return widget;
  }
  return nullptr;
}

}  // namespace

XEmbedStatusItem::XEmbedStatusItem() {
  // Every click opens the menu, whatever Qt calls it: while the menu is open it takes the clicks on
  // the icon itself (StatusMenu), and otherwise a double click's second click arrives as DoubleClick.
  connect(&trayIcon_, &QSystemTrayIcon::activated, this, [this] { emit activated(trayIcon_.geometry()); });
  trayIcon_.setToolTip(toolTip());
}

void XEmbedStatusItem::show() {
  trayIcon_.show();
  if (QWidget* window = embeddedWindow()) window->installEventFilter(this);
}

bool XEmbedStatusItem::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    auto* window = static_cast<QWidget*>(watched);
    const int side = std::min(window->width(), window->height());
    if (window->width() != window->height() && side > 0) window->setMinimumSize(side, side);
  }
  return StatusItem::eventFilter(watched, event);
}

}  // namespace pelago
