// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoBin/X11Desktop.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace pelago::x11 {

namespace {

// Answers questions about the X11 desktop over the xcb connection that Qt already holds. Each
// query sends a request and waits for its reply, which xcb allocates with malloc, so ReplyPointer
// releases it with free. A request that fails gives a null reply, which the functions turn into a
// None value or false. blendsTranslucency() joins the pieces: the connection, the screen number
// from DISPLAY, the atom of that screen's selection, then the selection's owner.
template <typename Reply>
using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

// The screen number of DISPLAY (":0.1" is screen 1); 0 when it names none.
int screenNumber() {
  const char* display = std::getenv("DISPLAY");
  const char* dot = display != nullptr ? std::strrchr(display, '.') : nullptr;
  const char* colon = display != nullptr ? std::strrchr(display, ':') : nullptr;
  // A dot counts only after the last colon, since a host name may hold dots too: "host.example:0"
  // gives 0, "host.example:0.1" gives 1.
  return dot != nullptr && colon != nullptr && dot > colon ? std::atoi(dot + 1) : 0;
}

}  // namespace

xcb_connection_t* connection() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  // The 0 is only_if_exists: the server creates a name it doesn't know yet, so None comes back
  // only when the request fails.
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  const ReplyPointer<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window) {
  const ReplyPointer<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &std::free);
  return geometry ? geometry->root : xcb_window_t{XCB_WINDOW_NONE};
}

bool blendsTranslucency() {
  xcb_connection_t* x = connection();
  // No connection has two meanings: on another platform blending is taken as given, on xcb it
  // can't be asked for and counts as absent.
  if (x == nullptr) return QGuiApplication::platformName() != QLatin1String("xcb");
  const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber());
  const xcb_atom_t selection = atom(x, name.c_str());
  if (selection == XCB_ATOM_NONE) return false;
  const ReplyPointer<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, selection), nullptr), &std::free);
  // The atom exists from the moment it is asked for, so only an owner of the selection proves that
  // a compositing manager runs.
  return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace pelago::x11
