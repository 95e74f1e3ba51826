// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the Bin asks of an X11 desktop that Qt has no API for: atoms, the root window, and whether a
// compositing manager blends translucent windows. GUI thread only (Qt's own connection).
#include <xcb/xcb.h>

namespace pelago::x11 {

// Qt's X connection; none on other platforms (the offscreen one included, which offers the X11
// interface for GLX without a connection of ours).
xcb_connection_t* connection();
xcb_atom_t atom(xcb_connection_t* connection, const char* name);
xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window);

// Whether translucent pixels of a window reach the screen blended: on X11 only while a compositing
// manager owns _NET_WM_CM_S<screen>; elsewhere (Wayland composites every surface) always.
bool blendsTranslucency();

}  // namespace pelago::x11
