/*
 * Chooses from environment variables alone whether Qt is forced onto xcb; an unset variable and an
 * empty one count the same.
 */
#include "Pelago/SessionPlatform.h"

#include <cstdlib>
#include <string_view>

namespace pelago {

namespace {

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

bool preferXWayland() {
  if (!environment("QT_QPA_PLATFORM").empty() || environment("DISPLAY").empty()) return false;
  if (environment("WAYLAND_DISPLAY").empty() && environment("XDG_SESSION_TYPE") != "wayland") return false;
  // A failed setenv gives false, so true means the variable was changed here.
  return setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
}

}  // namespace pelago
