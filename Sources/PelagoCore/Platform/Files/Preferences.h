// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user's folders and the small files that hold desktop settings: key files ("key=value" lines,
// "[Group]" headers, "#" comments) and xdg-user-dirs' user-dirs.dirs. Nothing is cached: every call reads the environment and the file afresh.
// Safe on any thread (as long as nobody changes the environment meanwhile).
#include "PelagoCore/Result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelago {

// $HOME when it is set and not empty, else the home folder of the password database's entry for the
// real user id, else "/".
std::filesystem::path homeFolder();

// $XDG_CONFIG_HOME when it is an absolute path (the base-directory rules ignore a relative one), else
// homeFolder()/.config.
std::filesystem::path configHome();

// $XDG_DATA_HOME when it is an absolute path, else homeFolder()/.local/share.
std::filesystem::path dataHome();

// A leading "~" (alone or before "/") becomes homeFolder(); a leading "~name" becomes that user's home
// folder. Any other text, and "~name" of an unknown user, is returned unchanged.
std::string expandTilde(const std::string& path);

// A small settings file of the user's (the screenshot key file, the autostart entry), read whole as
// ReadableFile reads (Files.h), symbolic links followed: dotfile managers link these files into
// place, and a link to a pipe or a device is still refused, being no regular file. A file larger
// than settingsFileSizeLimit is no setting of ours and cannot be read, as anything that is not a
// regular file cannot; nothing of it is read then. Gives the file's text, or the file layer's Error:
// isNoSuchFile() when there is no file, fileReadUnknown for one that is no regular file of at most
// the limit.
inline constexpr std::int64_t settingsFileSizeLimit = 64 * 1024;
Result<std::string> readSettingsFile(const std::filesystem::path& file);

// Replaces the whole of the settings file `file` with `text` so that a reader sees the old file or the
// new one, never a part: a hidden temporary file beside it, synced, then renamed over it. A file that
// is a symbolic link (as dotfile managers make them) is written where the link leads, and the link
// stays; an existing file keeps its mode, a new one gets `newFileMode`, and missing folders are made
// (mode 0700). Throws Error (file domain) naming the file. One writer at a time.
void writeSettingsFile(const std::filesystem::path& file, const std::string& text, unsigned newFileMode);

// The value of `key` in the key file `file` (read by readSettingsFile()): everything after the first '=' of the last line that
// begins with `key` followed by '=', taken verbatim (no trimming, no unquoting). Lines before any
// group header and lines in `group` count; other groups do not. None when the file cannot be read or
// has no such line.
std::optional<std::string> keyFileValue(const std::filesystem::path& file, std::string_view group,
                                        std::string_view key);

// xdg-user-dirs' file of the user's well-known folders: ${XDG_CONFIG_HOME:-~/.config}/user-dirs.dirs.
std::filesystem::path userDirsFile();

// The folder that `name` (XDG_DESKTOP_DIR, ...) is set to in the user-dirs file `file`, read by
// readSettingsFile(). The file is a shell fragment written by xdg-user-dirs-update, and only its own
// form of line counts: NAME="$HOME/path" or NAME="/path", the path in double quotes with \", \\, \$
// and \` for those characters, optionally followed by blanks and a "#" comment. Any other line
// (another expansion, a missing or stray quote, a relative path, a NUL byte) is ignored, as the
// desktop's own readers ignore it; the last line that counts wins. "$HOME" is homeFolder(). The path
// is returned as written after that (not standardised). None when the file cannot be read or no line
// counts.
std::optional<std::filesystem::path> userDirectory(const std::filesystem::path& file, std::string_view name);

}  // namespace pelago
