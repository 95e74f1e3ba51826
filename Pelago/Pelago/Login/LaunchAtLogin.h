// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two login-item entries of the tray menu: "Launch at Login", a check item that registers or
// unregisters the application with the login-item service, and "Turn On in <settings>…", shown only
// while the entry is registered but turned off in the desktop's startup settings; it opens those
// settings, named as the desktop names them ("Startup Applications"), and reads "No Startup Settings
// Found" (disabled) when nothing can open them.
// Every request, failure and change of status is logged as one line.
//
// GUI thread only; the service is called synchronously. The object owns its two actions; the menu
// only shows them. It keeps no status of its own: refresh() reads the service every time.
#include "Pelago/Login/ApplicationBundle.h"
#include "Pelago/Login/LoginItemService.h"

#include <QObject>

#include <memory>
#include <optional>

class QAction;

namespace pelago {

class LaunchAtLogin : public QObject {
  Q_OBJECT

 public:
  // A null service means the autostart entry of the bundle's executable.
  explicit LaunchAtLogin(std::shared_ptr<LoginItemService> service = nullptr,
                         ApplicationBundle bundle = ApplicationBundle::running());

  QAction& item() const { return *item_; }
  QAction& approvalItem() const { return *approvalItem_; }

  // Brings both actions up to date with the service; logs the status when it is new.
  void refresh();
  // The action of item(): unregisters while registered or awaiting approval, registers otherwise.
  void toggle();
  // true registers, false unregisters; a request that is not needed is not made. Failures are
  // logged and shown as the item's tooltip until the next call.
  void setEnabled(bool enabled);
  // The action of approvalItem().
  void openApproval();

 private:
  QAction* item_;
  QAction* approvalItem_;
  std::shared_ptr<LoginItemService> service_;
  ApplicationBundle bundle_;
  std::optional<LoginItemStatus> lastLoggedStatus_;
  std::optional<QString> lastError_;
};

}  // namespace pelago
