#pragma once
// The program's log: plain lines on standard output, no time stamps, no levels.
//
// Safe on any thread. Each call writes one whole line (the text and its newline in one write of the
// stream), so lines of different queues never interleave.
#include <functional>
#include <string_view>

namespace pelago {

void logLine(std::string_view line);

// Test hook: while a sink is installed, lines go to it instead of standard output; an empty sink
// restores standard output. The sink runs on the logging thread, under the log's lock, and must not
// log itself.
using LogSink = std::function<void(std::string_view line)>;
void setLogSink(LogSink sink);

}  // namespace pelago
