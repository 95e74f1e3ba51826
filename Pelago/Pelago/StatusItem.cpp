/*
 * Picks the session's tray icon: the D-Bus item where a watcher is available and its export
 * succeeds, otherwise the XEmbed one.
 */
#include "Pelago/StatusItem.h"

#include "Pelago/StatusNotifierItem.h"
#include "Pelago/XEmbedStatusItem.h"

namespace pelago {

std::unique_ptr<StatusItem> StatusItem::forSession() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (StatusNotifierItem::watcherAvailable(bus)) {
    auto item = std::make_unique<StatusNotifierItem>(bus);
    // An item that failed to export is destroyed before the fallback is made.
    if (item->exported()) return item;
  }
  return std::make_unique<XEmbedStatusItem>();
}

void StatusItem::setIcon(const QIcon& icon) {
  icon_ = icon;
  iconChanged();
}

}  // namespace pelago
