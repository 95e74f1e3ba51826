// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the pointer is on a Wayland compositor, which tells a client the pointer's position only over
// that client's own surfaces (and XWayland, which our windows go through, knows it only over X11
// windows): for a moment every output gets a transparent overlay surface of the layer shell
// (zwlr_layer_shell_v1: sway and other wlroots compositors, KWin, Hyprland) covering it, and the
// compositor says where the pointer entered one of them; xdg-output tells where that output lies in
// the layout. Nothing is drawn and no input is taken: the surfaces go as soon as the answer is there.
//
// Blocking: it opens a connection of its own to the compositor (WAYLAND_DISPLAY) and waits at most
// `timeout` for the answer. Any thread but the GUI thread (MenuAnchor runs it on a queue of its own).
#include <QPoint>

#include <chrono>
#include <optional>

namespace pelago::PointerProbe {

// The pointer's position in the compositor's layout (logical coordinates, which are XWayland's root
// coordinates); none when there is no compositor, it offers no layer shell or no xdg-output, or no
// surface was entered within `timeout`.
std::optional<QPoint> position(std::chrono::milliseconds timeout);

}  // namespace pelago::PointerProbe
