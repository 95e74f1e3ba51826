// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers shared by the test suites: temporary folders, marked files, polling with a deadline, and a
// private X server for the tests that need one.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace testing_support {

using namespace std::chrono_literals;

// The exit status of a suite that failed nothing but skipped a test (TestMain.cpp); CTest reports
// such a suite as skipped.
inline constexpr int skippedExitCode = 77;
// The start of the skip reason of a test that runs only in a child process its suite's launcher test
// starts (inside a Wayland or tray session) and checks: not counted as a skip of this machine.
inline constexpr const char* runsInsideSessionReason = "runs inside the session";

// A fresh folder under the temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);
// Sets the screen-capture marker (the user.* extended attribute) with `value`.
void markScreenshot(const std::filesystem::path& path, const std::string& value = "1");
// A marked screenshot written in place: the content first, then the marker.
void writeScreenshot(const std::filesystem::path& path, const std::string& bytes);
// Saved as a screenshot tool does: written and marked under a hidden name beside `path`, then renamed
// into place, so the file appears complete and its birth time is the moment it was written.
void saveScreenshot(const std::filesystem::path& path, const std::string& bytes);

// Sets (a value) or unsets (none) an environment variable of this process.
void setEnvironment(const std::string& name, const std::optional<std::string>& value);

// setEnvironment() while it lives; puts the previous state back afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Polls `condition` every 10 ms until it holds or `timeout` passes; returns its last value.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5000ms);

// Tells when some process has read a file of `folder` to its close (a close without writing, seen
// through inotify), as the pipeline's reads of a screenshot end. Only reads after construction count.
class FileReads {
 public:
  explicit FileReads(const std::filesystem::path& folder);
  ~FileReads();
  FileReads(const FileReads&) = delete;
  FileReads& operator=(const FileReads&) = delete;

  // Whether `name` is closed after a read within `timeout`.
  bool waitFor(const std::string& name, std::chrono::milliseconds timeout = 5000ms);

 private:
  int descriptor_;
};

// Tells whether some process has read the content of a file of `folder` (read(2) and its kin, seen
// through inotify's access events; opening, fstat and closing are no reads). Only reads after
// construction count.
class ContentReads {
 public:
  explicit ContentReads(const std::filesystem::path& folder);
  ~ContentReads();
  ContentReads(const ContentReads&) = delete;
  ContentReads& operator=(const ContentReads&) = delete;

  // Whether `name` has been read so far (the events already queued are taken).
  bool happened(const std::string& name);

 private:
  int descriptor_;
  std::vector<std::string> read_;
};

// The number of open descriptors and of threads of this process.
int openDescriptorCount();
int threadCount();
// The number of this process's open inotify instances.
int inotifyDescriptorCount();

// Names the cases of a parameter table by their `name` field (for INSTANTIATE_TEST_SUITE_P).
struct CaseName {
  template <typename ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    return info.param.name;
  }
};

// A private Xvfb on a free display, with DISPLAY set for this process while it lives. Skips the
// calling test (GTEST_SKIP in the caller's check of available()) when Xvfb is not installed.
class XvfbServer {
 public:
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  bool available() const { return pid_ > 0; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string previousDisplay_;
  bool hadDisplay_ = false;
};

// trayer, a system tray of the XEmbed kind, started on this process's DISPLAY with its output
// discarded; ended (SIGTERM) and reaped on destruction.
class TrayPanel {
 public:
  TrayPanel();
  ~TrayPanel();
  TrayPanel(const TrayPanel&) = delete;
  TrayPanel& operator=(const TrayPanel&) = delete;

 private:
  pid_t pid_ = -1;
};

// xclip owning the CLIPBOARD of this process's DISPLAY with the content of `file` as `type`. It runs
// in the foreground (-quiet), so that it can be stopped and continued; it ends by itself once another
// program takes the clipboard, and is continued, ended and reaped on destruction.
class ForeignClipboardOwner {
 public:
  ForeignClipboardOwner(const std::filesystem::path& file, const std::string& type);
  ~ForeignClipboardOwner();
  ForeignClipboardOwner(const ForeignClipboardOwner&) = delete;
  ForeignClipboardOwner& operator=(const ForeignClipboardOwner&) = delete;
  // Whether xclip took the clipboard from its owner at construction and offers the file's content
  // as `type` (each polled for up to 30 s): false when xclip is missing or did not take the
  // clipboard. Never asks the owner before, which may be stopped.
  bool ready() const;
  // SIGSTOP and SIGCONT: a stopped owner answers no request.
  void stop();
  void resume();

 private:
  pid_t pid_ = -1;
  std::string type_;
  std::string content_;
  // The clipboard's owner (an X window, or none) before xclip started.
  std::uint32_t previousOwner_ = 0;
};

// openbox, a window manager that draws frames with a title bar (and honours minimise and "show
// desktop"), on this process's DISPLAY with its output discarded; ended and reaped on destruction.
class WindowManager {
 public:
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  // Whether it runs and manages the screen.
  bool available() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Runs a program (argument vector, no shell) and returns its standard output; exitCode receives its
// status (-1 when it could not run).
std::string runProgram(const std::vector<std::string>& arguments, int* exitCode = nullptr,
                       std::chrono::milliseconds timeout = 10000ms);
bool programExists(const std::string& name);
// For the suites that run against a desktop too large for the CI machine's package list (GNOME Shell,
// Plasma): empty when `program` exists, else the skip reason ./test.sh accepts on any machine,
// "optional peer PACKAGE is not installed".
std::string optionalPeerMissing(const std::string& program, const std::string& package);

// The user and group an unprivileged run takes when the tests run as root: nobody.
constexpr uid_t unprivilegedUser = 65534;
// The words that run a command after them as unprivilegedUser, its groups cleared (setpriv; root
// only).
std::vector<std::string> asUnprivilegedUser();

// Runs `program` (arguments after its name, no shell) as an unprivileged user, for the tests of what
// a user without a right is refused: as unprivilegedUser under setpriv when the tests run as root
// (root is refused nothing), else as the tests' own user. It runs from a copy in `folder`, which
// anyone may then enter: the build tree may be private. `environment` ("NAME=value" each) is added to
// the program's. Returns its standard output; exitCode receives its status.
std::string runUnprivileged(const std::filesystem::path& program, const std::filesystem::path& folder,
                            const std::vector<std::string>& arguments, int* exitCode,
                            const std::vector<std::string>& environment = {},
                            std::chrono::milliseconds timeout = 20000ms);

// Runs the calling test once more in a copy of this executable, as runUnprivileged() does, with
// `variable` set to `value`; there the test finds `variable` set and takes its unprivileged part.
// Adds a failure to the calling test unless that run passed.
void rerunTestUnprivileged(const std::filesystem::path& folder, const std::string& variable, const std::string& value);

}  // namespace testing_support
