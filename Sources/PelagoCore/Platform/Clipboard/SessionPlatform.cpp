// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Platform/Clipboard/SessionPlatform.h"

#include "PelagoCore/Log.h"
#include "PelagoCore/Platform/Clipboard/QtPasteboard.h"
#include "PelagoCore/Platform/Clipboard/UnavailablePasteboard.h"
#include "PelagoCore/Platform/Clipboard/WaylandPasteboard.h"
#include "PelagoCore/Platform/Session/DesktopSession.h"

#include <QGuiApplication>

#include <cstdlib>
#include <string_view>

namespace pelago {

namespace {

// An unset variable and one set to nothing both read as empty. The view points into the process
// environment, so use it before that variable is set again.
std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

bool preferXWayland() {
  if (!environment("QT_QPA_PLATFORM").empty() || !hasXDisplay() || displayServer() != DisplayServer::wayland) {
    return false;
  }
  // The 1 makes setenv overwrite: a variable that exists but is empty passes the check above and
  // would otherwise stay empty. If setenv fails, the caller is told false and has nothing to
  // remove.
  return setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
}

// Data-control wins even on xcb: (true, true, true) gives dataControl, (true, false, true) gives
// xwayland. Outside Wayland the other two arguments are ignored.
ClipboardRoute clipboardRoute(bool waylandSession, bool offersDataControl, bool runsOnXcb) {
  if (!waylandSession) return ClipboardRoute::x11;
  if (offersDataControl) return ClipboardRoute::dataControl;
  return runsOnXcb ? ClipboardRoute::xwayland : ClipboardRoute::none;
}

std::string clipboardRouteLine(ClipboardRoute route) {
  switch (route) {
    case ClipboardRoute::x11:
      return {};
    case ClipboardRoute::dataControl:
      return "Clipboard: Wayland data-control";
    case ClipboardRoute::xwayland:
      return "Clipboard: XWayland";
    case ClipboardRoute::none:
      return "Clipboard: none on this Wayland session (no data-control, no XWayland): copies will fail";
  }
  return {};
}

std::shared_ptr<Pasteboard> sessionPasteboard() {
  const bool wayland = displayServer() == DisplayServer::wayland;
  // Blocks until the compositor has answered or the connect timeout passes; null then means no
  // data-control.
  std::shared_ptr<WaylandPasteboard> dataControl = wayland ? WaylandPasteboard::connect() : nullptr;
  const ClipboardRoute route =
      clipboardRoute(wayland, dataControl != nullptr, QGuiApplication::platformName() == QLatin1String("xcb"));
  if (const std::string line = clipboardRouteLine(route); !line.empty()) logLine(line);
  switch (route) {
    case ClipboardRoute::dataControl:
      return dataControl;
    case ClipboardRoute::none:
      return std::make_shared<UnavailablePasteboard>();
    case ClipboardRoute::x11:
    // Both routes use QClipboard and differ here only in the logged line.
    case ClipboardRoute::xwayland:
      break;
  }
  return std::make_shared<QtPasteboard>();
}

}  // namespace pelago
