// The process entry of the built program: what a start that cannot take its lock does, and the
// programs an installation leaves.
#include "E2eSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace e2e;
using testing_support::TempDir;

constexpr uid_t nobody = 65534;

struct LockCase {
  const char* name;
  bool asNobody;  // root may write anywhere: an unwritable folder needs an ordinary user
  const char* description;
};

class LockFailureTest : public testing::TestWithParam<LockCase> {};

// No display at all: a start that created its application object would fail on the missing X
// server instead of printing the lock line.
TEST_P(LockFailureTest, PrintsTheLockLineAndEndsWithoutUi) {
  TempDir root;
  fs::permissions(root.path(), fs::perms::all);  // reachable by the unprivileged user
  const fs::path runtime = root / "runtime";
  fs::create_directory(runtime);
  std::vector<std::string> command{pelagoBinary().string()};
  if (GetParam().asNobody) {
    if (!testing_support::programExists("setpriv")) GTEST_SKIP() << "needs setpriv";
    if (access(pelagoBinary().c_str(), X_OK) != 0 || geteuid() != 0) GTEST_SKIP() << "needs root";
    fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  } else {
    // A folder where the lock file belongs cannot be opened as one.
    fs::create_directory(runtime / ("Pelago." + std::to_string(getuid()) + ".lock"));
  }
  Process pelago(command, {{"XDG_RUNTIME_DIR", runtime.string()},
                           {"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"QT_QPA_PLATFORM", "xcb"},
                           {"LC_ALL", "C"}});
  EXPECT_EQ(pelago.waitForExit(10s), 1);
  EXPECT_EQ(pelago.errors(), std::string("Pelago error: cannot acquire instance lock: ") + GetParam().description + "\n");
  EXPECT_EQ(pelago.output(), "");
  if (GetParam().asNobody) {
    EXPECT_FALSE(fs::exists(runtime / ("Pelago." + std::to_string(nobody) + ".lock")));
  }
}

INSTANTIATE_TEST_SUITE_P(Locations, LockFailureTest,
                         testing::Values(LockCase{"PathIsAFolder", false, "Is a directory"},
                                         LockCase{"FolderNotWritable", true, "Permission denied"}),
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
  EXPECT_TRUE(fs::exists(prefix / "share" / "applications" / "pelago.desktop"));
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
