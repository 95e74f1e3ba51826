// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the end-to-end suites share: the built `pelago`, started as a separate process with its
// standard output and error read as they arrive, and a private desktop session for it (an X server
// with a real XEmbed tray, and HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR in a temporary folder).
// Everything the tests start is ended by its process id.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Environment = std::map<std::string, std::optional<std::string>>;  // none removes the variable

inline fs::path binaryDir() {
  const char* dir = std::getenv("PELAGO_BINARY_DIR");
  return dir != nullptr ? fs::path(dir) : fs::current_path();
}

inline fs::path pelagoBinary() { return binaryDir() / "Pelago" / "Pelago" / "pelago"; }

// Pictures and logs the suites leave for people to look at.
inline fs::path artifactsDir() {
  const fs::path dir = binaryDir() / "e2e-artifacts";
  fs::create_directories(dir);
  return dir;
}

// A program running in the background; its output is collected until it ends. Killed (SIGKILL)
// and reaped on destruction when it still runs.
class Process {
 public:
  Process(const std::vector<std::string>& arguments, const Environment& changes) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string variable = *entry;
      if (changes.count(variable.substr(0, variable.find('='))) == 0) variables.push_back(variable);
    }
    for (const auto& [name, value] : changes) {
      if (value) variables.push_back(name + "=" + *value);
    }
    int output[2], errors[2];
    if (pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(output[1], STDOUT_FILENO);
      dup2(errors[1], STDERR_FILENO);
      std::vector<char*> argv, envp;
      for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      for (const auto& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
      argv.push_back(nullptr);
      envp.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(output[1]);
    close(errors[1]);
    reader_ = std::thread([this, out = output[0], err = errors[0]] { collect(out, err); });
  }

  ~Process() {
    if (!exitCode_ && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitForExit(10s);
    }
    if (reader_.joinable()) reader_.join();
  }

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }
  std::string errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

  // Whether standard output holds `text` within `timeout` (read while the process runs).
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = 10s) const {
    return testing_support::waitUntil([&] { return output().find(text) != std::string::npos; }, timeout);
  }
  // How often `text` occurs in standard output.
  int occurrences(const std::string& text) const {
    const std::string all = output();
    int count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++count;
    return count;
  }

  void signal(int number) const { kill(pid_, number); }

  // The exit status, or none when the process still runs after `timeout` (or died of a signal).
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    if (exitCode_) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        if (reader_.joinable()) reader_.join();  // everything it wrote has been read
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exitCode_;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

 private:
  void collect(int out, int err) {
    std::array<pollfd, 2> waits{{{out, POLLIN, 0}, {err, POLLIN, 0}}};
    char buffer[65536];
    int open = 2;
    while (open > 0 && poll(waits.data(), waits.size(), -1) > 0) {
      for (pollfd& wait : waits) {
        if (wait.fd < 0 || wait.revents == 0) continue;
        const ssize_t got = read(wait.fd, buffer, sizeof buffer);
        if (got <= 0) {
          close(wait.fd);
          wait.fd = -1;
          --open;
          continue;
        }
        std::lock_guard lock(mutex_);
        (wait.fd == out ? output_ : errors_).append(buffer, static_cast<size_t>(got));
      }
    }
  }

  pid_t pid_ = -1;
  std::optional<int> exitCode_;
  mutable std::mutex mutex_;
  std::string output_;
  std::string errors_;
  std::thread reader_;
};

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The non-empty lines of `text`.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::stringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty()) found.push_back(line);
  }
  return found;
}

// The geometry of the X window `id` on this process's DISPLAY.
inline WindowGeometry windowGeometry(const std::string& id) {
  WindowGeometry geometry;
  for (const std::string& line : lines(testing_support::runProgram({"xdotool", "getwindowgeometry", "--shell", id}))) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const int value = std::atoi(line.c_str() + equals + 1);
    if (key == "X") geometry.x = value;
    if (key == "Y") geometry.y = value;
    if (key == "WIDTH") geometry.width = value;
    if (key == "HEIGHT") geometry.height = value;
  }
  return geometry;
}

// The visible window of Pelago on this process's DISPLAY that is at least `minimumWidth` wide (the open
// menu is).
inline std::optional<WindowGeometry> visiblePelagoWindow(int minimumWidth) {
  for (const std::string& id : lines(testing_support::runProgram({"xdotool", "search", "--onlyvisible", "--classname", "pelago"}))) {
    const WindowGeometry geometry = windowGeometry(id);
    if (geometry.width >= minimumWidth) return geometry;
  }
  return std::nullopt;
}

// A private desktop session: Xvfb, trayer on it, and a home of its own.
class Session {
 public:
  Session() {
    if (!testing_support::programExists("trayer")) return;
    if (!server_.available()) return;
    fs::create_directories(home() / "Desktop");
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all);
    tray_.emplace();
    // The tray's panel shows once trayer has taken the tray selection.
    ready_ = testing_support::waitUntil([] { return xwininfo({"-name", "panel"}).find("Map State: IsViewable") != std::string::npos; }, 10s);
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool available() const { return ready_; }
  fs::path home() const { return root_ / "home"; }
  fs::path desktop() const { return home() / "Desktop"; }
  fs::path runtime() const { return root_ / "runtime"; }

  Environment environment() const {
    return {{"DISPLAY", server_.display()},
            {"HOME", home().string()},
            {"XDG_CONFIG_HOME", (home() / ".config").string()},
            {"XDG_RUNTIME_DIR", runtime().string()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"XDG_SESSION_TYPE", std::nullopt},
            {"PELAGO_QT_MESSAGES", std::nullopt},
            {"PELAGO_DIAGNOSTICS", std::nullopt}};
  }

  std::unique_ptr<Process> start(const fs::path& binary = pelagoBinary()) const {
    return std::make_unique<Process>(std::vector<std::string>{binary.string()}, environment());
  }

  // The tray icon's place on the screen once it is embedded in the tray's panel and stays put (the
  // tray lays its icons out again after an icon comes or goes).
  std::optional<WindowGeometry> trayIcon() const {
    std::optional<WindowGeometry> icon, last;
    int steady = 0;
    testing_support::waitUntil(
        [&] {
          icon = embeddedIcon();
          steady = icon && last && icon->x == last->x && icon->y == last->y ? steady + 1 : 0;
          last = icon;
          std::this_thread::sleep_for(50ms);
          return steady >= 4;
        },
        10s);
    return steady >= 4 ? icon : std::nullopt;
  }

  std::optional<WindowGeometry> visibleWindow(int minimumWidth) const { return visiblePelagoWindow(minimumWidth); }

  static bool run(const std::vector<std::string>& arguments) {
    int status = -1;
    testing_support::runProgram(arguments, &status);
    return status == 0;
  }

 private:
  static std::string xwininfo(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xwininfo");
    return testing_support::runProgram(arguments);
  }

  // In the tree below trayer's panel: the line of our window, "... ("pelago" "Pelago")  22x22+0+0  +1257+1".
  static std::optional<WindowGeometry> embeddedIcon() {
    for (const std::string& line : lines(xwininfo({"-name", "panel", "-tree"}))) {
      if (line.find("(\"pelago\" \"Pelago\")") == std::string::npos) continue;
      WindowGeometry geometry;
      const char* size = std::strrchr(line.c_str(), ')');
      if (size != nullptr && std::sscanf(size + 1, " %dx%d%*d%*d +%d+%d", &geometry.width, &geometry.height,
                                         &geometry.x, &geometry.y) == 4) {
        return geometry;
      }
    }
    return std::nullopt;
  }

  testing_support::TempDir root_;
  testing_support::XvfbServer server_;
  std::optional<testing_support::TrayPanel> tray_;
  bool ready_ = false;
};

}  // namespace e2e
