// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which Qt platform the tray application runs on, and which way its clipboard reaches the session's
// other programs. Main thread.
#include "PelagoCore/Platform/Clipboard/Pasteboard.h"

#include <memory>
#include <string>

namespace pelago {

// Wayland lets only the focused window set the clipboard, and a tray utility is never focused: on a
// Wayland session (displayServer(), DesktopSession.h) Pelago runs through XWayland when an X display
// exists, unless the user chose a platform with QT_QPA_PLATFORM.
// Sets QT_QPA_PLATFORM=xcb then and returns true; the caller removes it again once the application
// object exists, so that the programs Pelago starts keep the session's own platform. Before the
// application object exists.
bool preferXWayland();

// How copies reach other programs. On a Wayland session: the compositor's data-control protocol when
// it offers it (no focus needed; KDE Plasma, sway, Hyprland, wlroots); else through XWayland when the
// application runs on xcb (GNOME's mutter hands an unfocused X11 owner on to Wayland programs); else
// none, and every copy fails. Outside Wayland: the X11 clipboard.
enum class ClipboardRoute { x11, dataControl, xwayland, none };

ClipboardRoute clipboardRoute(bool waylandSession, bool offersDataControl, bool runsOnXcb);

// The start-up line naming a Wayland route; empty for X11, which has only the one.
std::string clipboardRouteLine(ClipboardRoute route);

// Chooses the session's route, logs its line, and returns the clipboard it takes: the data-control
// clipboard, Qt's clipboard, or one whose writes fail. After the application object exists and the
// main queue is bound; the result lives until the process ends.
std::shared_ptr<Pasteboard> sessionPasteboard();

}  // namespace pelago
