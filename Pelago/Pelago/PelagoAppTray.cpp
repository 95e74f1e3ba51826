// The controller's tray item: shown at launch, and replaced by a StatusNotifierItem when a watcher
// appears while the XEmbed item is live (a panel that starts after Pelago, as at login, or a host
// started later on a desktop without an XEmbed tray).
#include "Pelago/PelagoApp.h"
#include "Pelago/Tray/PelagoIcon.h"
#include "Pelago/Tray/StatusItem.h"
#include "Pelago/Menu/StatusMenu.h"
#include "Pelago/Tray/StatusNotifierItem.h"
#include "PelagoCore/Log.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>

namespace pelago {

void PelagoApp::launchStatusItem() {
  if (!statusItem_->trayAvailable()) logLine("No system tray is available; screenshots are still copied.");
  showStatusItem();
  if (statusItem_->kind() == StatusItem::Kind::statusNotifier) return;
  auto* watch = new QDBusServiceWatcher(StatusNotifierItem::watcherService, QDBusConnection::sessionBus(),
                                        QDBusServiceWatcher::WatchForRegistration, this);
  connect(watch, &QDBusServiceWatcher::serviceRegistered, this, [this, watch] {
    std::unique_ptr<StatusItem> item = StatusItem::statusNotifierItem();
    if (!item) return;
    watch->deleteLater();
    statusItem_ = std::move(item);
    showStatusItem();
  });
}

void PelagoApp::showStatusItem() {
  statusItem_->setIcon(PelagoIcon::make());
  connect(statusItem_.get(), &StatusItem::activated, this,
          [this](const QRect& anchor) { menu_->iconActivated(anchor, statusItem_->activatingHost()); });
  statusItem_->show();
}

}  // namespace pelago
