#include "PelagoCore/Recognition.h"
#include "PelagoCore/Platform/Files/Preferences.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using testing_support::markScreenshot;
using testing_support::ScopedEnvironment;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// A private home and configuration folder, so that the key file is the test's own.
class ScreenshotFolderSetting : public testing::Test {
 protected:
  void writeSetting(const std::string& text) { writeFile(settingFile(), text); }
  fs::path settingFile() const { return config_.path() / "com.apple.screencapture.conf"; }
  fs::path home() const { return home_.path(); }
  fs::path inCurrentFolder(const std::string& name) const { return (fs::current_path() / name).lexically_normal(); }

 private:
  TempDir home_;
  TempDir config_;
  ScopedEnvironment homeVariable_{"HOME", home_.path().string()};
  ScopedEnvironment configVariable_{"XDG_CONFIG_HOME", config_.path().string()};
};

std::string homeOf(const char* user) {
  const passwd* entry = getpwnam(user);
  return entry != nullptr ? entry->pw_dir : "";
}

}  // namespace

TEST(ImageExtension, LowerCasedLastExtensionOfTheLastComponentDecides) {
  struct Case {
    const char* path;
    const char* extension;
    bool counts;
  };
  const Case cases[] = {
      {"/shots/Screenshot 1.PNG", "png", true},
      {"/shots/a.JpEg", "jpeg", true},
      {"/shots/b.jpg", "jpg", true},
      {"/shots/c.heic", "heic", true},
      {"/shots/clip.gif", "gif", false},
      {"/shots/a.png.tmp", "tmp", false},
      {"/shots/png", "", false},
      {"/shots/a.", "", false},
      {"/shots.png/file", "", false},
      {"/shots/a.tar.png", "png", true},
      {"relative.Heic", "heic", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pelago::lowercaseExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(pelago::hasImageExtension(c.path), c.counts) << c.path;
  }
  EXPECT_EQ(pelago::imageExtensions(), (std::set<std::string>{"png", "jpg", "jpeg", "heic"}));
}

TEST(IsScreenshot, ThePresenceOfTheMarkerAloneCounts) {
  TempDir folder;
  const fs::path marked = folder / "Screenshot 1.PNG";
  const fs::path emptyValue = folder / "empty.png";
  const fs::path unmarked = folder / "plain.png";
  const fs::path otherAttribute = folder / "other.png";
  const fs::path markedGif = folder / "clip.gif";
  for (const auto& file : {marked, emptyValue, unmarked, otherAttribute, markedGif}) writeFile(file, "data");
  markScreenshot(marked, "1");
  markScreenshot(emptyValue, "");
  markScreenshot(markedGif);
  ASSERT_EQ(setxattr(otherAttribute.c_str(), "user.com.apple.metadata:kMDItemIsScreenCaptureX", "1", 1, 0), 0);

  EXPECT_STREQ(pelago::screenshotAttribute, "user.com.apple.metadata:kMDItemIsScreenCapture");
  EXPECT_TRUE(pelago::isScreenshot(marked));
  EXPECT_TRUE(pelago::isScreenshot(emptyValue));
  EXPECT_FALSE(pelago::isScreenshot(unmarked));
  EXPECT_FALSE(pelago::isScreenshot(otherAttribute));
  // The marker test ignores the extension; the caller's extension test rejects the GIF.
  EXPECT_TRUE(pelago::isScreenshot(markedGif));
  EXPECT_FALSE(pelago::hasImageExtension(markedGif));
}

TEST(IsScreenshot, FollowsSymbolicLinksAndNeverFails) {
  TempDir folder;
  const fs::path target = folder / "target.png";
  writeFile(target, "data");
  markScreenshot(target);
  fs::create_symlink(target, folder / "a.png");
  fs::create_symlink(folder / "gone.png", folder / "dangling.png");

  EXPECT_TRUE(pelago::isScreenshot(folder / "a.png"));
  EXPECT_FALSE(pelago::isScreenshot(folder / "dangling.png"));
  EXPECT_FALSE(pelago::isScreenshot(folder / "missing.png"));
  EXPECT_FALSE(pelago::isScreenshot(target / "below-a-file.png"));
  EXPECT_FALSE(pelago::isScreenshot(fs::path()));
}

TEST_F(ScreenshotFolderSetting, KeyFileValueDecides) {
  struct Case {
    const char* name;
    std::optional<std::string> fileText;  // none: no key file
    fs::path expected;
  };
  const fs::path desktop = home() / "Desktop";
  const std::string rootHome = homeOf("root");
  ASSERT_FALSE(rootHome.empty());
  const Case cases[] = {
      {"no key file", std::nullopt, desktop},
      {"empty file", "", desktop},
      {"no location key", "other=/x\n", desktop},
      {"empty value", "location=\n", desktop},
      {"commented out", "#location=/x\n", desktop},
      {"key with a longer name", "locations=/x\n", desktop},
      {"key in another group", "[Other]\nlocation=/x\n", desktop},
      {"home-relative", "location=~/Pictures/Shots\n", home() / "Pictures/Shots"},
      {"home alone", "location=~", home()},
      {"another user's home", "location=~root/Shots", fs::path(rootHome) / "Shots"},
      {"unknown user left as written", "location=~nosuchuser-h1/Shots", inCurrentFolder("~nosuchuser-h1/Shots")},
      {"standardised", "location=/Users/me/Shots/../Caps/\n", "/Users/me/Caps"},
      {"dot components", "location=/a/./b//c/.\n", "/a/b/c"},
      {"in the General group", "# settings\n[General]\nlocation=/g\n", "/g"},
      {"before any group", "location=/top\n[Other]\nlocation=/other\n", "/top"},
      {"General after another group", "[Other]\nlocation=/other\n[General]\nlocation=/g\n", "/g"},
      {"last line wins", "location=/first\nlocation=/second\n", "/second"},
      {"everything after the first equals sign", "location=/a=b c\n", "/a=b c"},
      {"no trimming", "location= /x\n", inCurrentFolder(" /x")},
      {"blanks only are used unchanged", "location=   \n", inCurrentFolder("   ")},
      {"no unquoting", "location=\"/q\"\n", inCurrentFolder("\"/q\"")},
      {"relative to the current folder", "location=Shots\n", inCurrentFolder("Shots")},
      {"without a final line feed", "location=/nofinal", "/nofinal"},
  };
  for (const Case& c : cases) {
    fs::remove(settingFile());
    if (c.fileText) writeSetting(*c.fileText);
    EXPECT_EQ(pelago::screenshotDirectory(), c.expected) << c.name;
  }
}

TEST_F(ScreenshotFolderSetting, AMissingFolderIsReturnedWithoutAnyTest) {
  const fs::path missing = home() / "not" / "there";
  writeSetting("location=" + missing.string() + "\n");
  EXPECT_EQ(pelago::screenshotDirectory(), missing);
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ScreenshotFolderSetting, AnUnreadableKeyFileMeansTheDesktop) {
  fs::create_directory(settingFile());  // a folder where the file should be
  EXPECT_EQ(pelago::screenshotDirectory(), home() / "Desktop");
}

// What is no small regular file is no setting: the Desktop, at once and without reading it (a plain
// read would wait for ever for a pipe's writer, and never reach the end of /dev/zero).
TEST_F(ScreenshotFolderSetting, AKeyFileThatIsNoSettingMeansTheDesktopAtOnce) {
  const fs::path pipe = home() / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string line = "location=/big\n";
  const std::string largest = line + std::string(pelago::settingsFileSizeLimit - line.size(), '#');
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"named pipe", [&] { ASSERT_EQ(mkfifo(settingFile().c_str(), 0600), 0); }},
      {"link to a named pipe", [&] { fs::create_symlink(pipe, settingFile()); }},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", settingFile()); }},
      {"one byte beyond 64 KB", [&] { writeSetting(largest + "#"); }},
  };
  for (const auto& c : cases) {
    fs::remove(settingFile());
    c.make();
    EXPECT_EQ(pelago::screenshotDirectory(), home() / "Desktop") << c.name;
  }
  fs::remove(settingFile());
  writeSetting(largest);
  EXPECT_EQ(pelago::screenshotDirectory(), "/big") << "a file of 64 KB is read";
}

// Dotfile managers put settings in place as links.
TEST_F(ScreenshotFolderSetting, AKeyFileLinkedIntoPlaceIsRead) {
  const fs::path managed = home() / "dotfiles" / "screencapture.conf";
  fs::create_directories(managed.parent_path());
  writeFile(managed, "location=/linked\n");
  fs::create_symlink(managed, settingFile());
  EXPECT_EQ(pelago::screenshotDirectory(), "/linked");
}

TEST_F(ScreenshotFolderSetting, EveryCallReadsTheFileAfresh) {
  writeSetting("location=/first\n");
  EXPECT_EQ(pelago::screenshotDirectory(), "/first");
  // An editor that replaces the file...
  const fs::path replacement = settingFile().string() + ".new";
  writeFile(replacement, "location=/second\n");
  fs::rename(replacement, settingFile());
  EXPECT_EQ(pelago::screenshotDirectory(), "/second");
  // ...one that rewrites it in place, and one that removes it.
  writeSetting("[General]\nlocation=/third\n");
  EXPECT_EQ(pelago::screenshotDirectory(), "/third");
  fs::remove(settingFile());
  EXPECT_EQ(pelago::screenshotDirectory(), home() / "Desktop");
}

TEST_F(ScreenshotFolderSetting, AGivenStoreStandsInForTheKeyFile) {
  writeSetting("location=/from/the/file\n");
  const pelago::PreferencesStore named{{"location", "~/Shots/./x/.."}};
  const pelago::PreferencesStore empty{{"location", ""}};
  const pelago::PreferencesStore other{{"path", "/elsewhere"}};
  EXPECT_EQ(pelago::screenshotDirectory(&named), home() / "Shots");
  EXPECT_EQ(pelago::screenshotDirectory(&empty), home() / "Desktop");
  EXPECT_EQ(pelago::screenshotDirectory(&other), home() / "Desktop");
}

TEST_F(ScreenshotFolderSetting, KeyFileLocationFollowsTheBaseDirectoryRules) {
  EXPECT_EQ(pelago::screenshotPreferencesFile(), settingFile());
  {
    ScopedEnvironment unset("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(pelago::screenshotPreferencesFile(), home() / ".config/com.apple.screencapture.conf");
  }
  {
    ScopedEnvironment empty("XDG_CONFIG_HOME", "");
    EXPECT_EQ(pelago::screenshotPreferencesFile(), home() / ".config/com.apple.screencapture.conf");
  }
  {
    ScopedEnvironment relative("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(pelago::screenshotPreferencesFile(), home() / ".config/com.apple.screencapture.conf");
  }
  {
    // Without $HOME the password database names the home folder, for the key file and for "~".
    ScopedEnvironment unsetConfig("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnvironment unsetHome("HOME", std::nullopt);
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(pelago::screenshotPreferencesFile(), fs::path(entry->pw_dir) / ".config/com.apple.screencapture.conf");
    EXPECT_EQ(pelago::screenshotDirectory(), (fs::path(entry->pw_dir) / "Desktop").lexically_normal());
  }
}

TEST_F(ScreenshotFolderSetting, SafeFromManyThreadsAtOnce) {
  writeSetting("location=~/Shots\n");
  TempDir folder;
  const fs::path file = folder / "a.png";
  writeFile(file, "x");
  markScreenshot(file);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (pelago::screenshotDirectory() != home() / "Shots") ++wrong[t];
        if (!pelago::hasImageExtension(file) || !pelago::isScreenshot(file)) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : wrong) EXPECT_EQ(count, 0);
}
