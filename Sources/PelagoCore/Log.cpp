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
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void setLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex);
  installedSink = std::move(sink);
}

}  // namespace pelago
