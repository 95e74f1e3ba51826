// SPDX-License-Identifier: GPL-3.0-or-later
#include "WaylandSuite.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <memory>
#include <regex>
#include <unistd.h>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Re-executes the running test binary inside a private compositor session and judges the outcome
// by its exit status and printed text. The launching process checks that a session can start,
// copies the binary and its companions to a temporary folder, adjusts the environment and runs the
// session script. The inner process recognises itself by the variable below, which keeps it from
// launching a further session. The clipboard helpers run wl-clipboard programs as child processes.
constexpr const char* insideVariable = "PELAGO_WAYLAND_SUITE";

// An unset variable gives an empty path, so anything joined to it becomes relative to the current
// directory.
fs::path environmentPath(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? fs::path(value) : fs::path();
}

// The sanitizers' options name suppression files in the source tree: point them at copies, until
// the result is destroyed.
std::vector<std::unique_ptr<ScopedEnvironment>> relocateSuppressions(const fs::path& folder) {
  // Sanitizer options are separated by colons, so the capture stops at one:
  // "suppressions=/a/t.supp:verbosity=1" yields "/a/t.supp", and only that part is replaced.
  static const std::regex suppressions("suppressions=([^:]+)");
  std::vector<std::unique_ptr<ScopedEnvironment>> changed;
  for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    std::string options = value;
    std::smatch found;
    if (!std::regex_search(options, found, suppressions)) continue;
    // Named after the variable, so two variables whose files share a name do not overwrite each
    // other's copy.
    const fs::path copy = folder / (std::string(name) + ".supp");
    fs::copy_file(found[1].str(), copy, fs::copy_options::overwrite_existing);
    options.replace(static_cast<size_t>(found.position(1)), static_cast<size_t>(found.length(1)), copy.string());
    // Held by pointer because a ScopedEnvironment can be neither copied nor moved into a vector.
    changed.push_back(std::make_unique<ScopedEnvironment>(name, options));
  }
  return changed;
}

}  // namespace

bool insideWaylandSuite() { return std::getenv(insideVariable) != nullptr; }

std::string waylandSessionUnavailable() {
  if (geteuid() != 0) return "needs root to start a private Wayland session";
  for (const char* program : {"sway", "wl-paste", "wl-copy", "dbus-daemon", "unshare", "setpriv"}) {
    if (!programExists(program)) return std::string("needs ") + program;
  }
  // A container may forbid the namespaces the session is made of, whatever the user.
  static const bool namespacesAllowed = [] {
    // Probed once per process and remembered. Starting at -1 makes a probe that never ran count as
    // a refusal.
    int status = -1;
    runProgram({"unshare", "--mount", "--net", "--pid", "--fork", "--mount-proc", "true"}, &status, 10s);
    return status == 0;
  }();
  if (!namespacesAllowed) return "private mount, network and process namespaces are refused here";
  return {};
}

WaylandSuiteRun runInsideWaylandSession(const std::string& gtestFilter, const std::vector<fs::path>& companions) {
  // Declared first and so destroyed last: the environment variables naming this folder are
  // restored before it disappears.
  const TempDir folder;
  fs::permissions(folder.path(), fs::perms::all);  // the session's user writes its artifacts here
  const fs::path executable = folder / fs::read_symlink("/proc/self/exe").filename().string();
  fs::copy_file("/proc/self/exe", executable);
  for (const fs::path& companion : companions) {
    // Companions must be relative, since joining an absolute path would discard the folder.
    const fs::path copy = folder.path() / companion;
    fs::create_directories(copy.parent_path());
    fs::copy_file(environmentPath("PELAGO_BINARY_DIR") / companion, copy);
  }
  for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
    if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::all);
  }

  // Restored when this returns, so that the launcher's own process is as it was.
  const ScopedEnvironment inside(insideVariable, "1");
  // Set only after the companions are copied, because the loop above finds their sources through
  // this same variable.
  const ScopedEnvironment binaries("PELAGO_BINARY_DIR", folder.path().string());
  const ScopedEnvironment bind("SESSION_BIND", folder.path().string());
  // Kept in a named variable until the run ends; dropping the result would restore the old options
  // at once.
  const auto sanitizerOptions = relocateSuppressions(folder.path());

  WaylandSuiteRun run;
  const fs::path session = environmentPath("PELAGO_SOURCE_DIR") / "tests" / "support" / "wayland-session";
  // A suite about another desktop names its compositor (wayland-session's names) in PELAGO_WAYLAND_COMPOSITOR.
  const char* compositor = std::getenv("PELAGO_WAYLAND_COMPOSITOR");
  run.output = runProgram({session.string(), compositor != nullptr ? compositor : "sway", "--", executable.string(),
                           "--gtest_filter=" + gtestFilter},
                          &run.exitCode, 240s);
  return run;
}

std::string waylandLauncherSkipReason() {
  // The inner run is recognised first, so it never probes for a session of its own.
  return insideWaylandSuite() ? "this is the run inside the session" : waylandSessionUnavailable();
}

void expectPassingRunInsideWaylandSession(const std::string& gtestFilter, const std::vector<fs::path>& companions) {
  const WaylandSuiteRun run = runInsideWaylandSession(gtestFilter, companions);
  std::cout << run.output;
  EXPECT_EQ(run.exitCode, 0);
  // Requires GoogleTest's own summary, so a session script that exits 0 without running the tests
  // does not pass.
  EXPECT_NE(run.output.find("[  PASSED  ]"), std::string::npos);
  // GoogleTest does not count a skip as a failure, hence a check of its own.
  EXPECT_EQ(run.output.find("[  SKIPPED ]"), std::string::npos);
}

WlPaste::WlPaste(const std::string& type) {
  int ends[2];
  // Close-on-exec removes both original ends from wl-paste, leaving it only the duplicate on its
  // standard output.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(ends[1], STDOUT_FILENO);
    execlp("wl-paste", "wl-paste", "--no-newline", "--type", type.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // While this process held a write end, reading would never reach the end of the data.
  close(ends[1]);
  output_ = ends[0];
}

WlPaste::~WlPaste() {
  // A wl-paste blocked on a full, unread pipe would not exit by itself, so it is killed before the
  // wait.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  close(output_);
}

bool WlPaste::readSome() {
  char buffer[64 * 1024];
  pollfd wait{output_, POLLIN, 0};
  // A timeout (0) or an error (-1) returns false just as the end of the data does.
  if (poll(&wait, 1, 10000) <= 0) return false;
  const ssize_t got = read(output_, buffer, sizeof buffer);
  if (got <= 0) return false;
  received_.append(buffer, static_cast<size_t>(got));
  return true;
}

// The result also includes what earlier readSome() calls received.
std::string WlPaste::readAll(std::chrono::milliseconds pause) {
  while (readSome()) std::this_thread::sleep_for(pause);
  return received_;
}

std::string wlPaste(const std::string& type) { return runProgram({"wl-paste", "--no-newline", "--type", type}); }

std::string wlPasteTypes(int* status) { return runProgram({"wl-paste", "--list-types"}, status); }

namespace {

// Runs wl-copy with `arguments` and `input` as its standard input, until its foreground part ends.
void runWlCopy(const std::vector<std::string>& arguments, const fs::path& input) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Its background copy must not hold the caller's output open.
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    const int in = open(input.c_str(), O_RDONLY);
    dup2(in, STDIN_FILENO);
    std::vector<char*> argv{const_cast<char*>("wl-copy")};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The exit status is dropped, so a failed copy shows only in what is pasted later.
  waitpid(pid, nullptr, 0);
}

}  // namespace

// The text travels as an argument, so standard input stays empty; wlCopyFile() passes no text,
// which makes wl-copy read the file from standard input.
void wlCopy(const std::string& text) { runWlCopy({text}, "/dev/null"); }

void wlCopyFile(const std::string& type, const fs::path& file) { runWlCopy({"--type", type}, file); }

}  // namespace testing_support
