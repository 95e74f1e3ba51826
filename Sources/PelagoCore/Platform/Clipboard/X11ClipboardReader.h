// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads the X11 CLIPBOARD selection over a connection of its own to the X server, so that a slow,
// stopped or huge owner costs only the calling thread.
//
// The reader asks the owner to convert the selection to a property of a private window, then reads
// that property, in the owner's increments when it sends the data as INCR, keeping only the first
// bytes and counting the rest without fetching them. It works on the calling thread alone (no Qt, no
// GUI thread) and gives up at a deadline or as soon as `wakeFd` becomes readable.
//
// Other programs' pastes come first: some owners (xclip) serve one requestor at a time and cut off
// or lose a transfer when another request reaches them meanwhile. So, when asked to, the reader
// first waits until the X server's RECORD extension has shown no other program's transfer from the
// clipboard for a while; a server without RECORD shows nothing, and the reader asks at once.
#include "PelagoCore/Platform/Clipboard/Pasteboard.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace pelago {

// The clipboard's data of `type` (a MIME type, which X11 programs offer as the target of that name)
// on the X display `display` (DISPLAY's syntax; the environment's DISPLAY when empty): its first
// `headBytes` bytes and its whole length. None when the display cannot be opened, the clipboard has
// no owner or the owner does not offer `type`, the owner has not delivered all of it within
// `timeout` (counted from its first request), or `wakeFd` (a descriptor to poll, or -1) became
// readable first. With a `quietFor`, the first request waits until no other program has moved
// clipboard data for that long; none when that has not happened within x11QuietWaitLimit.
std::optional<PasteboardPeek> readX11Clipboard(const QByteArray& display, const QString& type, qsizetype headBytes,
                                               std::chrono::milliseconds timeout, int wakeFd,
                                               std::chrono::milliseconds quietFor = {});
inline constexpr std::chrono::milliseconds x11QuietWaitLimit{15000};

}  // namespace pelago
