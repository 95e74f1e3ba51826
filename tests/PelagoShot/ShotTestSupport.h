// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the pelago-shot suites share: a private home whose key file names the screenshot folder, a
// folder of fake tools put first on PATH, and running programs with a changed environment.
#include "TestPictures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace shot_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Environment changes for a child: a value, or none to unset the variable.
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline void applyEnvironment(const Environment& environment) {
  for (const auto& [name, value] : environment) testing_support::setEnvironment(name, value);
}

inline std::vector<char*> argumentVector(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Starts `arguments` (no shell) in `folder` with `environment` applied; out and err receive the read
// ends of its standard output and error.
inline pid_t startChild(const std::vector<std::string>& arguments, const Environment& environment,
                        const fs::path& folder, int& out, int& err) {
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    if (chdir(folder.c_str()) != 0) _exit(126);
    applyEnvironment(environment);
    auto argv = argumentVector(arguments);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  out = outPipe[0];
  err = errPipe[0];
  return pid;
}

// Reads whatever is ready on the open descriptors into their texts; closes one at its end.
// Returns false when none is left open or the wait timed out.
inline bool readSome(std::vector<std::pair<int*, std::string*>> streams, std::chrono::milliseconds wait) {
  std::vector<pollfd> waits;
  for (auto& [descriptor, text] : streams) {
    if (*descriptor >= 0) waits.push_back({*descriptor, POLLIN, 0});
  }
  if (waits.empty() || poll(waits.data(), waits.size(), static_cast<int>(wait.count())) <= 0) return false;
  for (auto& [descriptor, text] : streams) {
    if (*descriptor < 0) continue;
    pollfd ready{*descriptor, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0) continue;
    char buffer[65536];
    const ssize_t got = read(*descriptor, buffer, sizeof buffer);
    if (got > 0) {
      text->append(buffer, static_cast<size_t>(got));
    } else {
      close(*descriptor);
      *descriptor = -1;
    }
  }
  return true;
}

inline Outcome run(const std::vector<std::string>& arguments, const Environment& environment, const fs::path& folder,
                   std::chrono::milliseconds timeout = 30s) {
  Outcome outcome;
  int out = -1;
  int err = -1;
  const pid_t pid = startChild(arguments, environment, folder, out, err);
  if (pid < 0) return outcome;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while ((out >= 0 || err >= 0) && std::chrono::steady_clock::now() < deadline) {
    readSome({{&out, &outcome.out}, {&err, &outcome.err}}, 100ms);
  }
  if (out >= 0 || err >= 0) {
    kill(pid, SIGKILL);
    ADD_FAILURE() << arguments[0] << " did not end within its time";
  }
  for (int descriptor : {out, err}) {
    if (descriptor >= 0) close(descriptor);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

inline fs::path shotProgram() { return PELAGO_SHOT_PATH; }

inline bool isMarked(const fs::path& file) {
  return getxattr(file.c_str(), "user.com.apple.metadata:kMDItemIsScreenCapture", nullptr, 0) >= 0;
}

// Every entry of a folder, hidden ones included.
inline std::set<std::string> entriesOf(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.insert(entry.path().filename().string());
  return names;
}

inline int lineCount(const std::string& text) {
  int count = 0;
  for (char c : text) count += c == '\n' ? 1 : 0;
  return count;
}

// A private home with the key file naming `shots` as the screenshot folder, and a folder for fakes.
class ShotSetup {
 public:
  ShotSetup() {
    fs::create_directories(config());
    fs::create_directory(fakes());
    setFolder(root_ / "Shots");
    testing_support::writeFile(fixture(), testing_support::pngOf({32, 24}, Qt::darkCyan).toStdString());
  }

  const fs::path& root() const { return root_.path(); }
  fs::path home() const { return root_ / "home"; }
  fs::path config() const { return root_ / "home/.config"; }
  fs::path fakes() const { return root_ / "fakes"; }
  fs::path fixture() const { return root_ / "fixture.png"; }
  fs::path toolLog() const { return root_ / "tools.log"; }
  const fs::path& shots() const { return shots_; }

  // Where the shots are to be found, when the key file does not say so.
  void setShots(const fs::path& folder) { shots_ = folder; }

  void setFolder(const fs::path& folder) {
    shots_ = folder;
    testing_support::writeFile(config() / "com.apple.screencapture.conf", "[General]\nlocation=" + folder.string() + "\n");
  }

  // A fake tool: logs its name and arguments (tab-separated) as one line, writes the fixture PNG to
  // each argument ending in ".png" unless told not to, prints `answer`, and exits with `status`.
  void addFake(const std::string& name, int status = 0, const std::string& answer = "", bool writes = true) {
    std::string body;
    if (writes) body += "for a in \"$@\"; do case \"$a\" in *.png) cp '" + fixture().string() + "' \"$a\";; esac; done\n";
    if (!answer.empty()) body += "echo '" + answer + "'\n";
    addScript(name, body + "exit " + std::to_string(status) + "\n");
  }

  // A fake tool that logs its call as addFake's do, then runs `body` (sh).
  void addScript(const std::string& name, const std::string& body) {
    const fs::path script = fakes() / name;
    std::string text = "#!/bin/sh\nPATH=/usr/bin:/bin\n";
    text += "{ printf '%s' '" + name + "'; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; echo; } >> '" +
            toolLog().string() + "'\n";
    testing_support::writeFile(script, text + body);
    fs::permissions(script, fs::perms::owner_all);
  }

  // The calls of the fake tools, each as its argument vector.
  std::vector<std::vector<std::string>> toolCalls() const {
    std::vector<std::vector<std::string>> calls;
    std::string log = testing_support::readFile(toolLog());
    size_t start = 0;
    for (size_t end = log.find('\n'); end != std::string::npos; start = end + 1, end = log.find('\n', start)) {
      std::vector<std::string> call;
      const std::string line = log.substr(start, end - start);
      size_t field = 0;
      for (size_t tab = line.find('\t'); ; field = tab + 1, tab = line.find('\t', field)) {
        call.push_back(line.substr(field, tab == std::string::npos ? std::string::npos : tab - field));
        if (tab == std::string::npos) break;
      }
      calls.push_back(call);
    }
    return calls;
  }

  // The environment of a user session with only the fakes on PATH.
  Environment session(const Environment& more = {}) const {
    Environment environment{{"HOME", home().string()},
                            {"XDG_CONFIG_HOME", std::nullopt},
                            {"PATH", fakes().string()},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"DISPLAY", ":99"},
                            {"XDG_CURRENT_DESKTOP", std::nullopt}};
    environment.insert(environment.end(), more.begin(), more.end());
    return environment;
  }

  Outcome shoot(const std::vector<std::string>& options, const Environment& environment) const {
    std::vector<std::string> arguments{shotProgram().string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return run(arguments, environment, root());
  }

 private:
  testing_support::TempDir root_;
  fs::path shots_;
};

}  // namespace shot_testing
