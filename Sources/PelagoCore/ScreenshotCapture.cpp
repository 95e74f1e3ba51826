// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/ScreenshotCapture.h"

#include "PelagoCore/Error.h"

namespace pelago {

std::string_view toString(WatchError error) {
  switch (error) {
    case WatchError::permissionNeeded:
      return "permissionNeeded";
    case WatchError::watchError:
      return "watchError";
  }
  // Reached only by a value outside the enumerators; it gets the general name, so a log line still
  // has text to show.
  return "watchError";
}

WatchError watchErrorFrom(const std::exception& error) {
  return isPermission(error) ? WatchError::permissionNeeded : WatchError::watchError;
}

}  // namespace pelago
