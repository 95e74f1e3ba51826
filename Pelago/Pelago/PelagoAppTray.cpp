// SPDX-License-Identifier: GPL-3.0-or-later
// The controller's tray item: which item runs and when it is replaced is the Tray's; here are what
// its clicks open, what the hosts' own menus show and what the notification that stands in for a
// missing tray offers.
#include "Pelago/PelagoApp.h"
#include "Pelago/Menu/StatusMenu.h"
#include "Pelago/Tray/PelagoIcon.h"
#include "Pelago/Tray/StatusItem.h"
#include "Pelago/Tray/Tray.h"

#include <QDBusConnection>
#include <QWidgetAction>

#include <algorithm>

namespace pelago {

std::unique_ptr<Tray> PelagoApp::makeTray() {
  // Hosts that draw the item's menu get its commands: not the report lines, not the metrics view.
  auto exports = [this](const QAction& action) {
    return qobject_cast<const QWidgetAction*>(&action) == nullptr &&
           std::find(reportItems_.begin(), reportItems_.end(), &action) == reportItems_.end();
  };
  return std::make_unique<Tray>(QDBusConnection::sessionBus(),
                                Tray::MenuExport{menu_.get(), exports, [this] { menuWillOpen(); }},
                                TrayNotification::Commands{[this] { expandBin(); }, [this] { quit(); }});
}

StatusItem& PelagoApp::statusItem() const { return tray_->item(); }

void PelagoApp::launchStatusItem() {
  tray_->setWatch(directory_, status_);
  connect(tray_.get(), &Tray::activated, this,
          [this](const QRect& anchor) { menu_->iconActivated(anchor, statusItem().activatingHost()); });
  tray_->show(PelagoIcon::make());
}

}  // namespace pelago
