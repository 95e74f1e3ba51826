#pragma once
// The login-item service of the running application, as LaunchAtLogin uses it. GUI thread only;
// every call is synchronous and reads the state afresh.
#include "Pelago/LoginMenuState.h"

namespace pelago {

class LoginItemService {
 public:
  virtual ~LoginItemService() = default;

  virtual LoginItemStatus status() = 0;
  // Both throw Error when the request fails; the Error's details describe what was attempted.
  virtual void registerLoginItem() = 0;
  virtual void unregisterLoginItem() = 0;
  // Shows the desktop's settings where the user turns login items on and off.
  virtual void openSystemSettingsLoginItems() = 0;
};

}  // namespace pelago
