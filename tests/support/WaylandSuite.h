// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Suites that need a real Wayland compositor run inside a headless sway session of their own
// (tests/support/wayland-session: an unprivileged user in private namespaces, so it needs root).
// A suite's launcher test starts the suite's own executable once more inside one session, and the
// tests that need the compositor skip everywhere else: one session per suite, several checks in it.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/types.h>

namespace testing_support {

// True in the run inside the session.
bool insideWaylandSuite();

// Why no session can be started here (not root, sway or wl-clipboard missing); empty when one can.
std::string waylandSessionUnavailable();

struct WaylandSuiteRun {
  int exitCode = -1;
  std::string output;
};

// Runs this executable inside a fresh sway session (or the compositor PELAGO_WAYLAND_COMPOSITOR names,
// as tests/support/wayland-session calls them) with `gtestFilter`, and returns its status and
// standard output. The session's user may not be able to read the build tree, so the executable and
// `companions` (paths below PELAGO_BINARY_DIR, copied to the same relative paths) run from a copy
// whose folder is given to the inner run as PELAGO_BINARY_DIR; sanitizer suppression files are
// copied there too.
WaylandSuiteRun runInsideWaylandSession(const std::string& gtestFilter,
                                        const std::vector<std::filesystem::path>& companions = {});

// For a suite's launcher test: why it does not run here (this is the run inside the session, or no
// session can be started); empty when it runs.
std::string waylandLauncherSkipReason();
// The launcher's run: the rest of the suite (`gtestFilter`) inside a session, its output printed;
// fails the calling test unless every test of that run ran and passed.
void expectPassingRunInsideWaylandSession(const std::string& gtestFilter,
                                          const std::vector<std::filesystem::path>& companions = {});

// The session's other clients, from wl-clipboard.

// `wl-paste --no-newline --type TYPE` with its standard output on a pipe that this process reads
// when it wants to, or never. Killed on destruction.
class WlPaste {
 public:
  explicit WlPaste(const std::string& type);
  ~WlPaste();
  WlPaste(const WlPaste&) = delete;
  WlPaste& operator=(const WlPaste&) = delete;

  // One read of up to 64 KiB, waiting up to 10 s for it; false at the end of the data.
  bool readSome();
  // Everything received, to the end of the data, with `pause` after each read.
  std::string readAll(std::chrono::milliseconds pause = std::chrono::milliseconds(0));

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string received_;
};

// The whole data of `type` (wl-paste --no-newline).
std::string wlPaste(const std::string& type);
// `wl-paste --list-types`: one type a line; `status` receives its exit status (not 0: no selection).
std::string wlPasteTypes(int* status = nullptr);
// `wl-copy TEXT`; returns once its background copy owns the selection.
void wlCopy(const std::string& text);
// `wl-copy --type TYPE < FILE`, the same way.
void wlCopyFile(const std::string& type, const std::filesystem::path& file);

}  // namespace testing_support
