// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What Pelago needs of Qt's plug-ins, and the Debian package that brings each one, so that a missing
// plug-in is named instead of showing up as a display that cannot be opened or as copies that fail.
#include <optional>
#include <string>
#include <vector>

namespace pelago {

// The Qt platform Qt is about to start: QT_QPA_PLATFORM's first choice (without its options), else
// xcb where an X display is set and wayland otherwise. Any thread, before the application object.
std::string requestedPlatform();

// When `platform`'s plug-in is in none of the folders Qt looks in (QT_QPA_PLATFORM_PLUGIN_PATH,
// QT_PLUGIN_PATH, Qt's own plug-in folder), the line that names it and its package; none when it is
// there and the failure was something else (a display that cannot be opened). While the application
// object is being made (Qt's own plug-in folder may come from a qt.conf, which it reads then).
std::optional<std::string> missingPlatformPluginLine(const std::string& platform);

// One line per image format a copy needs that Qt cannot read or write here (PNG, JPEG, TIFF, HEIC),
// naming it and its package. After the application object exists.
std::vector<std::string> missingImageFormatLines();

}  // namespace pelago
