#include "Pelago/Tray/StatusItem.h"

#include "Pelago/Tray/StatusNotifierItem.h"
#include "Pelago/Tray/XEmbedStatusItem.h"

namespace pelago {

std::unique_ptr<StatusItem> StatusItem::forSession() {
  if (std::unique_ptr<StatusItem> item = statusNotifierItem()) return item;
  return std::make_unique<XEmbedStatusItem>();
}

std::unique_ptr<StatusItem> StatusItem::statusNotifierItem() {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (!StatusNotifierItem::watcherAvailable(bus)) return nullptr;
  auto item = std::make_unique<StatusNotifierItem>(bus);
  if (!item->exported()) return nullptr;
  return item;
}

void StatusItem::setIcon(const QIcon& icon) {
  icon_ = icon;
  iconChanged();
}

}  // namespace pelago
