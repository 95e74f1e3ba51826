// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a settings file: its text, or why there is none (no file, or none of ours). Writing one:
// the whole text or nothing, through a dotfile manager's link, with the file's own mode kept; and the
// base directories the settings live in.
#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files/Preferences.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using testing_support::ScopedEnvironment;
using testing_support::TempDir;

namespace {

// Follows links, and masks off the file type so that only the permission, set-id and sticky bits
// remain. A path that cannot be read gives 0, which matches none of the modes expected below.
unsigned modeOf(const fs::path& path) {
  struct stat values {};
  return stat(path.c_str(), &values) == 0 ? values.st_mode & 07777 : 0u;
}

}  // namespace

TEST(SettingsFiles, AReadGivesTheTextOrSaysWhetherThereIsNoFileOrNoneOfOurs) {
  TempDir root;
  testing_support::writeFile(root / "target.conf", "location=~/Shots\n");
  fs::create_symlink(root / "target.conf", root / "link.conf");
  const pelago::Result<std::string> linked = pelago::readSettingsFile(root / "link.conf");
  ASSERT_TRUE(linked);
  EXPECT_EQ(*linked, "location=~/Shots\n");

  const pelago::Result<std::string> missing = pelago::readSettingsFile(root / "missing.conf");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(pelago::isNoSuchFile(missing.error()));

  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo((root / "pipe.conf").c_str(), 0600), 0);
  // One byte over the limit, the smallest size that has to be refused.
  testing_support::writeFile(root / "large.conf", std::string(pelago::settingsFileSizeLimit + 1, '#'));
  for (const char* name : {"pipe.conf", "large.conf"}) {
    const pelago::Result<std::string> refused = pelago::readSettingsFile(root / name);
    ASSERT_FALSE(refused) << name;
    // A refused file must not look like a missing one: a caller could otherwise take it for a
    // first start without settings.
    EXPECT_FALSE(pelago::isNoSuchFile(refused.error())) << name;
    EXPECT_EQ(refused.error().domain(), pelago::Error::Domain::file) << name;
    EXPECT_EQ(refused.error().details(), (root / name).string());
  }
}

TEST(SettingsFiles, ANewFileAndItsFoldersAreTheUsersAlone) {
  TempDir root;
  // Neither folder exists yet, so the write has to create both levels, each with mode 0700.
  const fs::path file = root / "new/deeper/settings";
  pelago::writeSettingsFile(file, "a=1\n", 0600);
  EXPECT_EQ(testing_support::readFile(file), "a=1\n");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(root / "new"), 0700u);
  EXPECT_EQ(modeOf(root / "new/deeper"), 0700u);
}

TEST(SettingsFiles, ReplacingKeepsTheFilesModeAndLeavesNoTemporaryFile) {
  TempDir root;
  const fs::path file = root / "config";
  testing_support::writeFile(file, "old\n");
  // This is 0644, unlike the 0600 passed to the write, so the mode found afterwards tells which of
  // the two won.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  pelago::writeSettingsFile(file, "new\n", 0600);
  EXPECT_EQ(testing_support::readFile(file), "new\n");
  EXPECT_EQ(modeOf(file), 0644u);
  std::vector<std::string> names;
  // The listing shows every name in the folder, so a leftover temporary file would appear beside
  // "config".
  for (const auto& entry : fs::directory_iterator(root.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"config"});
}

TEST(SettingsFiles, ALinkStaysALinkAndWhatItLeadsToIsWritten) {
  TempDir root;
  // The target lies in another folder than the link, so the write has to resolve the link to find
  // the file to replace.
  const fs::path target = root / "dotfiles/config";
  fs::create_directories(target.parent_path());
  testing_support::writeFile(target, "old\n");
  fs::create_directories(root / "home");
  fs::create_symlink(target, root / "home/config");
  pelago::writeSettingsFile(root / "home/config", "new\n", 0600);
  // is_symlink looks at the link itself. Renaming a new file over it would leave a regular file
  // here and the old text in the target.
  EXPECT_TRUE(fs::is_symlink(root / "home/config"));
  EXPECT_EQ(testing_support::readFile(target), "new\n");
}

TEST(SettingsFiles, AFailedWriteLeavesTheOldFileAndSaysWhich) {
  TempDir root;
  // A regular file used as a folder makes the path below it impossible whatever the permissions,
  // so this fails for root too.
  testing_support::writeFile(root / "a-file", "");
  // Caught by hand rather than with EXPECT_THROW because the error's details are checked too;
  // ADD_FAILURE is reached only if nothing was thrown.
  try {
    pelago::writeSettingsFile(root / "a-file/below", "x", 0600);
    ADD_FAILURE() << "a file below a file was written";
  } catch (const pelago::Error& error) {
    EXPECT_NE(error.details().find("a-file"), std::string::npos) << error.details();
  }
  const fs::path file = root / "kept";
  testing_support::writeFile(file, "old\n");
  fs::create_directory(root / "kept-folder");
  EXPECT_THROW(pelago::writeSettingsFile(root / "kept-folder", "x", 0600), pelago::Error) << "a folder is no file to replace";
  EXPECT_TRUE(fs::is_directory(root / "kept-folder"));
  EXPECT_EQ(testing_support::readFile(file), "old\n");
}

TEST(SettingsFiles, BaseDirectoriesFollowTheRules) {
  TempDir home;
  // The expected defaults are built from this temporary home, so the result does not depend on the
  // account running the test.
  ScopedEnvironment homeVariable("HOME", home.path().string());
  struct Case {
    const char* name;
    // No value stands for an unset variable, which is a separate case from one set to the empty
    // string.
    std::optional<std::string> value;
    fs::path config;
    fs::path data;
  };
  // Only an absolute value is used, and exactly as given. Unset, empty and relative values all
  // fall back to the folders under HOME: "relative/folder" gives .config and .local/share there.
  const Case cases[] = {
      {"unset", std::nullopt, home / ".config", home / ".local/share"},
      {"empty", "", home / ".config", home / ".local/share"},
      {"relative", "relative/folder", home / ".config", home / ".local/share"},
      {"absolute", "/somewhere/else", "/somewhere/else", "/somewhere/else"},
  };
  for (const Case& c : cases) {
    // Both variables get the same value, so the absolute case expects one path twice, while the
    // defaults still tell the two functions apart.
    ScopedEnvironment config("XDG_CONFIG_HOME", c.value);
    ScopedEnvironment data("XDG_DATA_HOME", c.value);
    EXPECT_EQ(pelago::configHome(), c.config) << c.name;
    EXPECT_EQ(pelago::dataHome(), c.data) << c.name;
  }
}
