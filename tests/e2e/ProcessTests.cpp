// SPDX-License-Identifier: GPL-3.0-or-later
// The process entry of the built program: what a start that cannot take its lock does, and the
// programs an installation leaves.
#include "E2eSupport.h"

#include <gtest/gtest.h>

#include <sys/file.h>

namespace {

using namespace e2e;
using testing_support::TempDir;

constexpr uid_t nobody = testing_support::unprivilegedUser;

struct LockCase {
  const char* name;
  bool asNobody;        // root may write anywhere: an unwritable folder needs an ordinary user
  bool ownedByNobody;   // the runtime folder's owner, else root
  fs::perms mode;       // of the runtime folder
  bool lockIsAFolder;   // a folder stands where the lock file belongs
  const char* problem;  // the end of the line: after the runtime folder's path when it starts with a blank
};

class LockFailureTest : public testing::TestWithParam<LockCase> {};

// No display at all: a start that created its application object would fail on the missing X
// server instead of printing the lock line.
TEST_P(LockFailureTest, PrintsTheLockLineAndEndsWithoutUi) {
  const LockCase& c = GetParam();
  TempDir root;
  fs::permissions(root.path(), fs::perms::all);  // reachable by the unprivileged user
  const fs::path runtime = root / "runtime";
  fs::create_directory(runtime);
  std::vector<std::string> command{pelagoBinary().string()};
  if (c.asNobody || c.ownedByNobody) {
    if (!testing_support::programExists("setpriv")) GTEST_SKIP() << "needs setpriv";
    if (access(pelagoBinary().c_str(), X_OK) != 0 || geteuid() != 0) GTEST_SKIP() << "needs root";
  }
  if (c.asNobody) {
    const std::vector<std::string> asNobody = testing_support::asUnprivilegedUser();
    command.insert(command.begin(), asNobody.begin(), asNobody.end());
  }
  if (c.ownedByNobody) {
    ASSERT_EQ(chown(runtime.c_str(), nobody, nobody), 0);
  }
  if (c.lockIsAFolder) fs::create_directory(runtime / ("Pelago." + std::to_string(getuid()) + ".lock"));
  fs::permissions(runtime, c.mode);
  Process pelago(command, {{"XDG_RUNTIME_DIR", runtime.string()},
                           {"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"QT_QPA_PLATFORM", "xcb"},
                           {"LC_ALL", "C"}});
  EXPECT_EQ(pelago.waitForExit(10s), 1);
  const std::string problem = c.problem[0] == ' ' ? runtime.string() + c.problem : c.problem;
  EXPECT_EQ(pelago.errors(), "Pelago error: cannot acquire instance lock: " + problem + "\n");
  EXPECT_EQ(pelago.output(), "");
  if (c.asNobody) {
    EXPECT_FALSE(fs::exists(runtime / ("Pelago." + std::to_string(nobody) + ".lock")));
  }
}

constexpr fs::perms privateFolder = fs::perms::owner_all;

INSTANTIATE_TEST_SUITE_P(
    Locations, LockFailureTest,
    testing::Values(LockCase{"PathIsAFolder", false, false, privateFolder, true, "Is a directory"},
                    LockCase{"FolderNotWritable", true, true, fs::perms::owner_read | fs::perms::owner_exec, false,
                             "Permission denied"},
                    LockCase{"FolderOfAnotherUser", true, false, privateFolder, false, " belongs to another user"},
                    LockCase{"FolderOpenToOthers", false, false, fs::perms::all, false,
                             " is open to other users (mode 0777)"}),
    testing_support::CaseName());

// Without any desktop a start says so in one line once it holds the lock, instead of letting Qt
// abort with advice about reinstalling.
TEST(ProcessTest, AStartWithoutAGraphicalSessionSaysSoAndEnds) {
  TempDir runtime;
  Process pelago({pelagoBinary().string()}, {{"XDG_RUNTIME_DIR", runtime.path().string()},
                                             {"DISPLAY", std::nullopt},
                                             {"WAYLAND_DISPLAY", std::nullopt},
                                             {"QT_QPA_PLATFORM", std::nullopt}});
  EXPECT_EQ(pelago.waitForExit(10s), 1);
  EXPECT_EQ(pelago.errors(), "Pelago error: no graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set.\n");
  EXPECT_EQ(pelago.output(), "");
}

// A display with no server behind it: one line naming it and status 1, not Qt's abort with its
// advice to reinstall.
TEST(ProcessTest, ADisplayWithoutAServerIsOneLineAndStatusOne) {
  if (fs::exists("/tmp/.X11-unix/X219")) GTEST_SKIP() << "display :219 has a server";
  TempDir runtime;
  Process pelago({pelagoBinary().string()}, {{"XDG_RUNTIME_DIR", runtime.path().string()},
                                             {"DISPLAY", ":219"},
                                             {"WAYLAND_DISPLAY", std::nullopt},
                                             {"QT_QPA_PLATFORM", std::nullopt},
                                             {"XDG_SESSION_TYPE", std::nullopt},
                                             {"PELAGO_QT_MESSAGES", std::nullopt}});
  EXPECT_EQ(pelago.waitForExit(10s), 1);
  EXPECT_EQ(pelago.errors(), "Pelago error: cannot open display :219.\n");
  EXPECT_EQ(pelago.output(), "");
}

// The X server goes away under a running Pelago: one line, status 1, and the lock is free again.
TEST(ProcessTest, AnXServerThatDiesEndsPelagoWithOneLineAndFreesTheLock) {
  std::optional<testing_support::XvfbServer> server(std::in_place);
  if (!server->available()) GTEST_SKIP() << "needs Xvfb";
  const std::string display = server->display();
  TempDir root;
  const fs::path runtime = root / "runtime";
  fs::create_directories(root / "home" / "Desktop");
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  Process pelago({pelagoBinary().string()}, {{"DISPLAY", display},
                                             {"HOME", (root / "home").string()},
                                             {"XDG_CONFIG_HOME", (root / "home" / ".config").string()},
                                             {"XDG_RUNTIME_DIR", runtime.string()},
                                             {"QT_QPA_PLATFORM", "xcb"},
                                             {"WAYLAND_DISPLAY", std::nullopt},
                                             {"XDG_SESSION_TYPE", std::nullopt},
                                             {"PELAGO_QT_MESSAGES", std::nullopt}});
  ASSERT_TRUE(pelago.waitForOutput("Waiting for screenshots...\n")) << pelago.output() << pelago.errors();
  server.reset();
  EXPECT_EQ(pelago.waitForExit(10s), 1) << pelago.output();
  EXPECT_EQ(pelago.errors(), "Pelago error: lost the connection to display " + display + ".\n");
  const fs::path lockFile = runtime / ("Pelago." + std::to_string(getuid()) + ".lock");
  const int descriptor = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  EXPECT_EQ(flock(descriptor, LOCK_EX | LOCK_NB), 0) << "the lock is still held";
  close(descriptor);
}

// `cmake --install` leaves the program, its desktop entry and its icon; the installed program knows
// that it is installed and offers Launch at Login, which a run from the build tree does not.
TEST(InstallTest, AnInstalledPelagoOffersLaunchAtLogin) {
  const char* cmake = std::getenv("PELAGO_CMAKE");
  if (cmake == nullptr) GTEST_SKIP() << "PELAGO_CMAKE is set by CTest";
  TempDir prefix;
  int status = -1;
  testing_support::runProgram({cmake, "--install", binaryDir().string(), "--prefix", prefix.path().string()}, &status,
                              60s);
  ASSERT_EQ(status, 0);
  const fs::path installed = prefix / "bin" / "pelago";
  EXPECT_TRUE(fs::exists(installed));
  EXPECT_TRUE(fs::exists(prefix / "share" / "applications" / "io.github.pelago.Pelago.desktop"));
  EXPECT_TRUE(fs::exists(prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" / "pelago.svg"));

  Session session;
  if (!session.available()) GTEST_SKIP() << "needs Xvfb and trayer";
  auto pelago = session.start(installed);
  ASSERT_TRUE(pelago->waitForOutput("Waiting for screenshots...\n")) << pelago->output() << pelago->errors();
  EXPECT_EQ(pelago->occurrences("Launch at Login status: 0 (Launch at Login, enabled: false)\n"), 1) << pelago->output();
  pelago->signal(SIGTERM);
  EXPECT_EQ(pelago->waitForExit(10s), 0);
}

}  // namespace
