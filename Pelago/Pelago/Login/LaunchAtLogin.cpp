// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Login/LaunchAtLogin.h"

#include "Pelago/Login/AutostartService.h"
#include "PelagoCore/Error.h"
#include "PelagoCore/Log.h"

#include <QAction>

#include <string>

namespace pelago {

namespace {


// The log carries the status as its number, so enabled appears as 1 and requiresApproval as 2.
std::string statusText(LoginItemStatus status) { return std::to_string(static_cast<int>(status)); }

std::string_view domainName(Error::Domain domain) {
  switch (domain) {
    case Error::Domain::pelago: return "Pelago";
    case Error::Domain::posix: return "POSIX";
    case Error::Domain::file: return "file";
  }
  return "unknown";
}

}  // namespace

// Members are initialised in the order the class declares them, so service_ reads
// bundle.executable before bundle_ takes the bundle by move; with the two fields swapped, the
// default service would get a moved-from path. Both actions are children of this object, which
// deletes them.
LaunchAtLogin::LaunchAtLogin(std::shared_ptr<LoginItemService> service, ApplicationBundle bundle)
    : item_(new QAction(tr("Launch at Login"), this)),
      approvalItem_(new QAction(tr("Turn On in Startup Settings\u2026"), this)),
      service_(service ? std::move(service)
                       : std::make_shared<AutostartService>(AutostartService::defaultEntry(), bundle.executable)),
      bundle_(std::move(bundle)) {
  item_->setCheckable(true);
  // Qt emits triggered when the action is activated, not from setChecked(), so refresh() can set
  // the check mark without running toggle() again.
  connect(item_, &QAction::triggered, this, &LaunchAtLogin::toggle);
  connect(approvalItem_, &QAction::triggered, this, &LaunchAtLogin::openApproval);
  refresh();
}

void LaunchAtLogin::refresh() {
  // Outside a packaged install the service isn't asked at all, so no status is logged either.
  if (!bundle_.isPackaged) {
    item_->setText(tr("Launch at Login"));
    item_->setChecked(false);
    item_->setEnabled(false);
    item_->setToolTip(tr("Launch at Login requires an installed Pelago."));
    approvalItem_->setVisible(false);
    return;
  }
  // Read once, so that the check mark, tooltip, approval item and log line all describe the same
  // status.
  const LoginItemStatus status = service_->status();
  const LoginMenuState state(status);
  item_->setText(tr("Launch at Login"));
  item_->setChecked(state.checked);
  item_->setEnabled(state.available);
  // Where the entry is turned on again, named as the desktop names it; asked only when needed.
  const std::optional<QString> settings = state.needsApproval ? service_->settingsName() : std::nullopt;
  // A failure takes precedence over the approval hint; the approval item below still follows the
  // status.
  if (lastError_) {
    item_->setToolTip(*lastError_);
  } else if (state.needsApproval) {
    item_->setToolTip(
        settings ? tr("Turned off in the desktop's startup settings. Click to cancel registration, or turn it on "
                      "in %1.")
                       .arg(*settings)
                 : tr("Turned off in the desktop's startup settings. Click to cancel registration; a second click "
                      "registers it turned on."));
  } else {
    item_->setToolTip(QString());
  }
  if (state.needsApproval) {
    // Without anything that opens the settings the item says so, instead of doing nothing.
    approvalItem_->setText(settings ? tr("Turn On in %1\u2026").arg(*settings) : tr("No Startup Settings Found"));
    approvalItem_->setEnabled(settings.has_value());
  }
  approvalItem_->setVisible(state.needsApproval);
  // Empty before the first pass, and an empty optional differs from every status, so the first one
  // read is logged too.
  if (lastLoggedStatus_ != status) {
    logLine("Launch at Login status: " + statusText(status) + " (" + state.title.toStdString() +
            ", enabled: " + (state.checked ? "true" : "false") + ")");
    lastLoggedStatus_ = status;
  }
}

void LaunchAtLogin::toggle() {
  logLine("Launch at Login: menu action");
  if (service_->status() == LoginItemStatus::enabled) {
    setEnabled(false);
  } else {
    // Awaiting approval counts as registered: this passes false and cancels the registration. From
    // notRegistered or notFound it passes true.
    setEnabled(service_->status() != LoginItemStatus::requiresApproval);
  }
}

void LaunchAtLogin::setEnabled(bool enabled) {
  if (!bundle_.isPackaged) return;
  // Cleared before the status checks, so an old failure leaves the tooltip even when no request
  // turns out to be needed.
  lastError_.reset();
  const LoginItemStatus status = service_->status();
  const std::string bundlePath = bundle_.executable.string();
  try {
    // With requiresApproval, true makes no request: the entry is already registered and only
    // turned off in the desktop's settings.
    if (enabled && status != LoginItemStatus::enabled && status != LoginItemStatus::requiresApproval) {
      logLine("Launch at Login: requesting registration for " + bundlePath + "; prior status " + statusText(status));
      service_->registerLoginItem();
    } else if (!enabled && status != LoginItemStatus::notRegistered) {
      logLine("Launch at Login: requesting unregistration; prior status " + statusText(status));
      service_->unregisterLoginItem();
    }
  } catch (const Error& error) {
    lastError_ = QString::fromStdString(error.description());
    logLine("Launch at Login failed: domain=" + std::string(domainName(error.domain())) +
            " code=" + std::to_string(error.code()) + " details=" + error.details() + ", bundle=" + bundlePath);
  }
  // Runs after success, failure and no request alike. Qt has already flipped the check mark on the
  // click, and this puts it back to what the service reports.
  refresh();
}

void LaunchAtLogin::openApproval() { service_->openSystemSettingsLoginItems(); }

}  // namespace pelago
