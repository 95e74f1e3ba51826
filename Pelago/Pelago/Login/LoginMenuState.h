// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the "Launch at Login" menu item shows for one status of the login-item service. Plain value.
#include <QString>

namespace pelago {

// The login-item service's status. The four named values are the service's own; any other value
// (unavailable stands for "the entry cannot be read") disables the item.
enum class LoginItemStatus : int {
  unavailable = -1,
  notRegistered = 0,
  enabled = 1,
  requiresApproval = 2,
  notFound = 3,
};

struct LoginMenuState {
  explicit LoginMenuState(LoginItemStatus status);

  QString title;               // describes the status in the status log line
  bool checked = false;        // the item shows a check mark
  bool available = false;      // the item can be chosen
  bool needsApproval = false;  // the approval item shows and the approval tooltip applies
};

}  // namespace pelago
