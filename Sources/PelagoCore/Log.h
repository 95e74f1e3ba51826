// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's log: plain lines on standard output, no time stamps, no levels.
//
// Safe on any thread, and it never waits for standard output: logLine() hands the line to the log's
// own queue, which writes lines whole and in order, so lines of different queues never interleave.
// Output that does not move (a terminal held with Ctrl-S, a pipe nobody reads) holds back at most
// 64 KB of lines; the lines beyond are dropped, and once output moves again one line says how many
// ("12 lines dropped"). Lines carry file names and paths, which are bytes chosen by whoever made
// the file: every line is written escaped (escapedForLog), so one event is always one line and
// nothing in a name reaches the terminal as a control.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace pelago {

void logLine(std::string_view line);

// Waits until the lines logged before the call are written (or lost to a failed write), for at most
// `timeout`; false when time ran out. A process that ends with _Exit() calls it first; one that ends
// through exit() has it done for it, with half a second.
bool flushLog(std::chrono::milliseconds timeout);

// Opens /dev/null onto each of the standard descriptors 0, 1 and 2 that is closed. A program started
// with one of them closed would otherwise hand that number to the next file it opens (the lock file,
// the display connection), and every line meant for the log would be written into that file. The
// first call in main(), before anything opens a descriptor.
void openClosedStandardDescriptors();

// `text` with everything that is not printable UTF-8 text made visible: a backslash as \\, line feed,
// carriage return and tab as \n, \r and \t, every other control character (C0, DEL, the C1
// controls U+0080-U+009F, which terminals obey too, the separators U+2028 and U+2029 and the
// bidirectional controls U+202A-U+202E and U+2066-U+2069, which viewers obey) and every byte that
// is no part of valid UTF-8 as \x and two lower-case hex digits of each of its bytes. Reading the
// escapes back gives the bytes of `text` again.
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
// restores standard output. The sink runs on the logging thread, under the sink's lock, and must not
// log itself.
using LogSink = std::function<void(std::string_view line)>;
void setLogSink(LogSink sink);

}  // namespace pelago
