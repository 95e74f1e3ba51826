// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The little of the freedesktop Desktop Entry format that the autostart entry needs: reading the
// [Desktop Entry] group, finding the program an Exec line starts, and writing a path as one safely
// quoted Exec argument. Pure text functions, safe on any thread.
//
// Layers of an Exec value, outermost first: the key-file string escapes (\s \n \t \r \\), the field
// codes (%% is a literal %, other %-codes expand to nothing without files), and the quoting of
// arguments (double quotes, inside which \" \` \$ \\ stand for the character itself).
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pelago::DesktopEntry {

// The keys of the [Desktop Entry] group with their string escapes resolved. Blanks around "=" are
// ignored; comments, other groups and localized keys ("Name[de]") are kept apart by their names; a
// key given twice keeps its last value.
std::map<std::string, std::string> readGroup(std::string_view text);

// The program an Exec value (escapes already resolved) starts: its first argument; none when there
// is none or a quote is left open.
std::optional<std::string> execProgram(std::string_view exec);

// `argument` as the text that follows "Exec=" in the file, so that execProgram(readGroup(...)["Exec"])
// gives it back whatever characters it holds: quoted, reserved characters escaped, % doubled, then
// string-escaped.
std::string quotedExecArgument(std::string_view argument);

}  // namespace pelago::DesktopEntry
