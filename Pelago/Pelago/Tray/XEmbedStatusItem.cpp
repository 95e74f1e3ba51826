#include "Pelago/Tray/XEmbedStatusItem.h"

namespace pelago {

XEmbedStatusItem::XEmbedStatusItem() {
  // Every click opens the menu, whatever Qt calls it: while the menu is open it keeps the clicks on the
  // icon itself (StatusMenu), and otherwise a double click's second click arrives as DoubleClick.
  connect(&trayIcon_, &QSystemTrayIcon::activated, this, [this] { emit activated(trayIcon_.geometry()); });
}

}  // namespace pelago
