// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Login/LoginMenuState.h"

namespace pelago {

// Each case sets only what differs from the false defaults in the header. A number outside the
// named values matches no case and ends up like unavailable, with every flag false.
LoginMenuState::LoginMenuState(LoginItemStatus status) {
  switch (status) {
    case LoginItemStatus::notRegistered:
      title = QStringLiteral("Launch at Login");
      available = true;
      return;
    case LoginItemStatus::enabled:
      title = QStringLiteral("Launch at Login");
      checked = true;
      available = true;
      return;
    // Left unchecked because the entry won't start, yet available so that a click can cancel the
    // registration.
    case LoginItemStatus::requiresApproval:
      title = QStringLiteral("Launch at Login \u2014 Approval Required");
      available = true;
      needsApproval = true;
      return;
    case LoginItemStatus::notFound:
      title = QStringLiteral("Launch at Login \u2014 Retry Registration");
      available = true;
      return;
    case LoginItemStatus::unavailable:
      break;
  }
  title = QStringLiteral("Launch at Login \u2014 Unavailable");
}

}  // namespace pelago
