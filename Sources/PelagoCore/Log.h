#pragma once
// The program's log: plain lines on standard output, no time stamps, no levels.
//
// Safe on any thread. Each call writes one whole line (the text and its newline in one write of the
// stream), so lines of different queues never interleave. Lines carry file names and paths, which
// are bytes chosen by whoever made the file: every line is written escaped (escapedForLog), so one
// event is always one line and nothing in a name reaches the terminal as a control.
#include <functional>
#include <string>
#include <string_view>

namespace pelago {

void logLine(std::string_view line);

// `text` with everything that is not printable UTF-8 text made visible: a backslash as \\, line feed,
// carriage return and tab as \n, \r and \t, every other control character (C0, DEL, and the C1
// controls U+0080-U+009F, which terminals obey too) and every byte that is no part of valid UTF-8
// as \x and two lower-case hex digits of each of its bytes. Reading the escapes back gives the
// bytes of `text` again.
std::string escapedForLog(std::string_view text);

// Standard error carries only the program's own lines: from this call on, what libraries print
// there goes nowhere (libpng's, libtiff's, libjpeg's and libde265's messages through stdio's
// stderr, libheif's and libde265's through std::cerr and std::clog), while errorLine() still
// reaches the process's standard error (descriptor 2, which sanitizers write to as well). Call once
// at start-up, on the main thread, before other threads run; not undone.
void keepStandardErrorForOwnLines();

// One line on the process's standard error, escaped as log lines are; safe on any thread.
void errorLine(std::string_view line);

// Test hook: while a sink is installed, lines go to it instead of standard output; an empty sink
// restores standard output. The sink runs on the logging thread, under the log's lock, and must not
// log itself.
using LogSink = std::function<void(std::string_view line)>;
void setLogSink(LogSink sink);

}  // namespace pelago
