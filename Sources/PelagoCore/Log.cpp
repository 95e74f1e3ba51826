#include "PelagoCore/Log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace pelago {

namespace {

// The lock guards the sink only; stdio's own lock keeps a line whole against other writers of stdout.
std::mutex sinkMutex;
LogSink installedSink;

}  // namespace

void logLine(std::string_view line) {
  {
    std::lock_guard lock(sinkMutex);
    if (installedSink) {
      installedSink(line);
      return;
    }
  }
  std::string text(line);
  text.push_back('\n');
  // A reader that went away (EPIPE) or a full disk loses the line, never the program; the stream's
  // error flag is cleared so that every later line is tried on its own.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) std::clearerr(stdout);
}

void setLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex);
  installedSink = std::move(sink);
}

}  // namespace pelago
