// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The login-item service of the running application, as LaunchAtLogin uses it. GUI thread only;
// every call is synchronous and reads the state afresh.
#include "Pelago/Login/LoginMenuState.h"

#include <QString>

#include <optional>

namespace pelago {

class LoginItemService {
 public:
  virtual ~LoginItemService() = default;

  virtual LoginItemStatus status() = 0;
  // Both throw Error when the request fails; the Error's details describe what was attempted.
  virtual void registerLoginItem() = 0;
  virtual void unregisterLoginItem() = 0;
  // The name of the desktop's settings where the user turns login items on and off ("Startup
  // Applications"), as the menu names them; none when nothing can show them.
  virtual std::optional<QString> settingsName() = 0;
  // Shows those settings, without waiting for them.
  virtual void openSystemSettingsLoginItems() = 0;
};

}  // namespace pelago
