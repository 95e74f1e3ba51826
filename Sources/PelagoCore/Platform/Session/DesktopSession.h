// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which session this is: the one rule Pelago and pelago-shot use to tell the display server and the
// desktop apart.
//
// displayServer() and hasXDisplay() read the environment only, on any thread. probeSession() also
// asks what is there — the compositor's Wayland globals and the session bus's names — so that a
// program started without XDG_CURRENT_DESKTOP (from a plain shell, a service, a key daemon) still
// knows GNOME Shell from KWin from sway. Each question is bounded, so a compositor or bus that does
// not answer costs a second, never a hang.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pelago {

enum class DisplayServer { none, x11, wayland };

// Wayland when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is "wayland" (libwayland then connects to
// wayland-0); else X11 when DISPLAY is set; else none.
DisplayServer displayServer();

// An X server is there to connect to: DISPLAY is set (on a Wayland session, XWayland's).
bool hasXDisplay();

// The desktops whose own tools and settings Pelago knows.
enum class Desktop { gnome, kde, xfce, sway, other };

// "GNOME", "KDE Plasma", "Xfce", "sway", "another desktop".
const char* desktopName(Desktop desktop);

// Well-known names the desktops own on the session bus.
namespace busName {
inline constexpr std::string_view gnomeShell = "org.gnome.Shell";
inline constexpr std::string_view gnomeShellScreenshot = "org.gnome.Shell.Screenshot";
inline constexpr std::string_view kwin = "org.kde.KWin";
inline constexpr std::string_view xfceSession = "org.xfce.SessionManager";
inline constexpr std::string_view portal = "org.freedesktop.portal.Desktop";
}  // namespace busName

// What a session is made of. A plain value: tests write one as a table row.
struct SessionFacts {
  DisplayServer server = DisplayServer::none;
  // $XDG_CURRENT_DESKTOP's entries, in order ("ubuntu:GNOME" is "ubuntu", "GNOME").
  std::vector<std::string> currentDesktops;
  // sway's IPC socket, which swaymsg talks to: $SWAYSOCK, or (probeSession()) the socket a running
  // sway of this user made in XDG_RUNTIME_DIR; empty when there is none.
  std::string swaySocket;
  // The interfaces the compositor offers (on Wayland).
  std::set<std::string, std::less<>> waylandGlobals;
  // The session bus's names that have an owner, and those it can start on demand.
  std::set<std::string, std::less<>> busNames;
  std::set<std::string, std::less<>> activatableBusNames;

  bool offers(std::string_view waylandInterface) const { return waylandGlobals.count(waylandInterface) != 0; }
  bool owns(std::string_view name) const { return busNames.count(name) != 0; }
  bool canReach(std::string_view name) const { return owns(name) || activatableBusNames.count(name) != 0; }

  // The desktop: the first entry of XDG_CURRENT_DESKTOP that names a known one; without the variable,
  // what runs (GNOME Shell's or KWin's bus name, Xfce's session manager, sway's socket).
  Desktop desktop() const;
};

// The environment's part of the facts, without asking anybody.
SessionFacts sessionFromEnvironment();

// The environment's part plus the compositor's globals (on Wayland) and the session bus's names,
// each question bounded to about a second. Uses QtDBus: after the QCoreApplication exists, on its
// thread.
SessionFacts probeSession();

}  // namespace pelago
