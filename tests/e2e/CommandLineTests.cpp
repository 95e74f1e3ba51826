// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of the built programs: --help and --version answer and exit 0, anything else is a
// usage error (64) — Qt's own options included, which the toolkit would otherwise take silently.
// Answers come before the instance lock and need no desktop.
#include "E2eSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace e2e;
using testing_support::TempDir;

struct CommandLineCase {
  const char* name;
  const char* program;  // below the build folder
  std::vector<std::string> arguments;
  int exitCode;
  const char* output;  // the start of standard output; standard error is then empty
  const char* error;   // a part of the one line on standard error; standard output is then empty
};

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, AnswersOrRefusesBeforeTakingTheLock) {
  const CommandLineCase& test = GetParam();
  TempDir root;
  std::vector<std::string> command{(binaryDir() / test.program).string()};
  command.insert(command.end(), test.arguments.begin(), test.arguments.end());
  Process process(command, {{"HOME", root.path().string()},
                            {"XDG_CONFIG_HOME", (root / "config").string()},
                            {"XDG_RUNTIME_DIR", root.path().string()},
                            {"DISPLAY", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"QT_QPA_PLATFORM", std::nullopt}});
  ASSERT_EQ(process.waitForExit(10s), test.exitCode) << process.output() << process.errors();
  if (test.output != nullptr) {
    EXPECT_EQ(process.output().rfind(test.output, 0), 0u) << process.output();
    EXPECT_EQ(process.errors(), "");
  } else {
    EXPECT_EQ(process.output(), "");
    const std::string errors = process.errors();
    EXPECT_NE(errors.find(test.error), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  }
  EXPECT_FALSE(fs::exists(root / ("Pelago." + std::to_string(getuid()) + ".lock")));
}

const char* const pelago = "Pelago/Pelago/pelago";
const char* const shot = "Pelago/PelagoShot/pelago-shot";

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    testing::Values(
        CommandLineCase{"Help", pelago, {"--help"}, 0, "Usage: pelago [--help | --version]\n", nullptr},
        CommandLineCase{"ShortHelp", pelago, {"-h"}, 0, "Usage: pelago [--help | --version]\n", nullptr},
        CommandLineCase{"Version", pelago, {"--version"}, 0, "pelago " PELAGO_VERSION "\n", nullptr},
        CommandLineCase{"QtPlatformOption", pelago, {"-platform", "offscreen"}, 64, nullptr, "QT_QPA_PLATFORM"},
        CommandLineCase{"QtStyleOption", pelago, {"-style=fusion"}, 64, nullptr, "unknown option -style=fusion"},
        CommandLineCase{"UnknownOption", pelago, {"--quiet"}, 64, nullptr, "unknown argument --quiet"},
        CommandLineCase{"AFile", pelago, {"Shot.png"}, 64, nullptr, "unknown argument Shot.png"},
        CommandLineCase{"HelpAndMore", pelago, {"--help", "--version"}, 64, nullptr, "at most one option"},
        CommandLineCase{"ShotVersion", shot, {"--version"}, 0, "pelago-shot " PELAGO_VERSION "\n", nullptr}),
    testing_support::CaseName());

// Both programs' help names the folder in use now and what chose it: the key file the watcher reads,
// else the desktop's Desktop folder.
TEST(CommandLineHelpTest, NamesTheScreenshotFolderInUseAndWhy) {
  TempDir root;
  fs::create_directories(root / "config");
  testing_support::writeFile(root / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  const struct {
    const char* keyFile;  // none: no key file
    fs::path folder;
    std::string why;
  } cases[] = {
      {"location=~/Shots\n", root / "Shots", "the location line of " + (root / "config/com.apple.screencapture.conf").string()},
      {nullptr, root / "Schreibtisch", "the desktop's Desktop folder, XDG_DESKTOP_DIR of " + (root / "config/user-dirs.dirs").string()},
  };
  for (const auto& c : cases) {
    fs::remove(root / "config" / "com.apple.screencapture.conf");
    if (c.keyFile != nullptr) testing_support::writeFile(root / "config" / "com.apple.screencapture.conf", c.keyFile);
    for (const char* program : {pelago, shot}) {
      Process process({(binaryDir() / program).string(), "--help"},
                      {{"HOME", root.path().string()}, {"XDG_CONFIG_HOME", (root / "config").string()}});
      ASSERT_EQ(process.waitForExit(10s), 0);
      EXPECT_NE(process.output().find(c.folder.string() + "\n  (" + c.why), std::string::npos) << process.output();
    }
  }
}

}  // namespace
