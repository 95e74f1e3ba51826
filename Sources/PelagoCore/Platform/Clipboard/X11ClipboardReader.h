#pragma once
// Reads the X11 CLIPBOARD selection over a connection of its own to the X server, so that a slow,
// stopped or huge owner costs only the calling thread.
//
// The reader asks the owner to convert the selection to a property of a private window, then reads
// that property, in the owner's increments when it sends the data as INCR, counting every byte and
// keeping only the first ones. It works on the calling thread alone (no Qt, no GUI thread) and
// gives up at a deadline or as soon as `wakeFd` becomes readable.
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
// `timeout`, or `wakeFd` (a descriptor to poll, or -1) became readable first.
std::optional<PasteboardPeek> readX11Clipboard(const QByteArray& display, const QString& type, qsizetype headBytes,
                                               std::chrono::milliseconds timeout, int wakeFd);

}  // namespace pelago
