// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a monitor on one folder for a short while and prints what reached its callbacks, one line
// each ("onWatching <path>", "onError <kind>"), among the monitor's own log lines. The permission
// tests start it as an unprivileged user: root is refused nothing.
#include "PelagoCore/ScreenshotCapture.h"
#include "ScreenshotMonitor/ScreenshotMonitor.h"

#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: MonitorProbe <folder>\n", stderr);
    return 2;
  }
  setbuf(stdout, nullptr);
  const std::filesystem::path folder = argv[1];
  auto monitor = pelago::ScreenshotMonitor::make(
      nullptr, [folder] { return folder; },
      [](const std::filesystem::path& watched) { std::printf("onWatching %s\n", watched.c_str()); },
      [](const pelago::ScreenshotCapture&) { std::puts("onCapture"); }, [] {},
      [](pelago::WatchError error) { std::printf("onError %s\n", std::string(pelago::toString(error)).c_str()); });
  monitor->start(0.1);
  // A few checks, so that a repeated report would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  monitor->stop();
  return 0;
}
