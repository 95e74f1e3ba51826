#pragma once
// Which Qt platform the tray application runs on. Main thread, before the application object exists.
namespace pelago {

// Wayland lets only the focused window set the clipboard, and a tray utility is never focused: on a
// Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland") Pelago runs through XWayland
// when an X display exists (DISPLAY set), unless the user chose a platform with QT_QPA_PLATFORM.
// Sets QT_QPA_PLATFORM=xcb then and returns true; the caller removes it again once the application
// object exists, so that the programs Pelago starts keep the session's own platform.
bool preferXWayland();

}  // namespace pelago
