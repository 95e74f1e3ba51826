// SPDX-License-Identifier: GPL-3.0-or-later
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
using namespace std::string_literals;
using testing_support::markScreenshot;
using testing_support::ScopedEnvironment;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// A private home and configuration folder, so that the key file is the test's own.
class ScreenshotFolderSetting : public testing::Test {
 protected:
  // The fixture points XDG_CONFIG_HOME at its own folder, so the code under test finds this file
  // and not the one of the user who runs the tests.
  void writeSetting(const std::string& text) { writeFile(settingFile(), text); }
  fs::path settingFile() const { return config_.path() / "com.apple.screencapture.conf"; }
  fs::path userDirsFile() const { return config_.path() / "user-dirs.dirs"; }
  fs::path home() const { return home_.path(); }
  // The expected result for a relative value: joined to the current folder and normalised as text,
  // without asking whether the path exists.
  fs::path inCurrentFolder(const std::string& name) const { return (fs::current_path() / name).lexically_normal(); }

 private:
  // The two folders are declared before the variables because the variables' initialisers read
  // their paths. Members are destroyed in reverse, so the folders also outlive the variables.
  TempDir home_;
  TempDir config_;
  ScopedEnvironment homeVariable_{"HOME", home_.path().string()};
  ScopedEnvironment configVariable_{"XDG_CONFIG_HOME", config_.path().string()};
};

// Gives an empty string for a user the password database does not know; a caller has to check for
// it before building a path.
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
  // The extension and the verdict are listed apart because a file can have an extension that does
  // not count, such as "gif". A dot in a folder name is no extension: "/shots.png/file" gives "",
  // and "a.png.tmp" gives "tmp".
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
  // The set holds lower-case names without the dot, in the form lowercaseExtension returns, so the
  // two can be compared directly.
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
  // An attribute with an empty value is still present, so a reader that took a length of zero for
  // "not there" would fail here.
  markScreenshot(emptyValue, "");
  markScreenshot(markedGif);
  // The name is the marker's with one letter added, so a match by prefix would wrongly accept it.
  // The ASSERT also stops the test at once on a file system that refuses user attributes.
  ASSERT_EQ(setxattr(otherAttribute.c_str(), "user.com.apple.metadata:kMDItemIsScreenCaptureX", "1", 1, 0), 0);

  // Pins the exact attribute name, for which the literal a few lines up is the near miss.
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
  // The marker is set on the target alone; the link has none of its own, so a positive answer must
  // come from following it.
  fs::create_symlink(target, folder / "a.png");
  fs::create_symlink(folder / "gone.png", folder / "dangling.png");

  EXPECT_TRUE(pelago::isScreenshot(folder / "a.png"));
  EXPECT_FALSE(pelago::isScreenshot(folder / "dangling.png"));
  EXPECT_FALSE(pelago::isScreenshot(folder / "missing.png"));
  // Here a regular file stands where a folder should be, which is another error than a missing
  // file. Like the empty path below, it must give false and not an exception.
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
  // Looked up and not assumed to be "/root", since the password database decides what "~root"
  // means.
  const std::string rootHome = homeOf("root");
  ASSERT_FALSE(rootHome.empty());
  // Each row is the whole text of the key file and the folder expected from it. Paths are compared
  // part by part, and a trailing slash would make them differ, so "/Users/me/Shots/../Caps/" has
  // to come out as "/Users/me/Caps". Lines before any group count like those in General, while
  // other groups are ignored.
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
    // Removed first, so that the row without a key file does not see the text of an earlier row.
    fs::remove(settingFile());
    // An absent text and an empty one are different cases: no file at all against a file of no
    // bytes.
    if (c.fileText) writeSetting(*c.fileText);
    EXPECT_EQ(pelago::screenshotDirectory(), c.expected) << c.name;
  }
}

// Without a location the folder is the desktop's Desktop folder, read from xdg-user-dirs' file in the
// form its writer gives it, when that lies under the home folder.
TEST_F(ScreenshotFolderSetting, WithoutALocationTheDesktopsDesktopFolderDecides) {
  using pelago::FolderOrigin;
  // The origin is checked as well as the path because two of the outcomes share the path: a folder
  // outside home and a line that does not count both lead to the home's own Desktop.
  struct Case {
    const char* name;
    std::optional<std::string> userDirs;  // none: no user-dirs file
    fs::path expected;
    FolderOrigin origin;
  };
  const fs::path desktop = home() / "Desktop";
  // Comments and neighbouring folders surround the line that counts, so the reader has to pick out
  // the desktop entry and skip the rest.
  const std::string written =  // as xdg-user-dirs-update writes it
      "# This file is written by xdg-user-dirs-update\n"
      "# If you want to change or add directories, just edit the line you're\n"
      "# interested in. All local changes will be retained on the next run.\n"
      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n"
      "XDG_PUBLICSHARE_DIR=\"$HOME/\u00d6ffentlich\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  // Three outcomes: a well-formed line below home gives desktopDirectory, a well-formed one
  // elsewhere gives desktopOutsideHome, and a malformed or absent one gives homeDesktop. In the
  // escapes row a backslash goes only before a quote, backslash, dollar or backtick, so "\q" keeps
  // its own. In the row with three lines the last lacks quotes and is passed over, so "Second"
  // wins. The sibling row, home's path with an "x" added, would fool a comparison of text
  // prefixes.
  const Case cases[] = {
      {"no user-dirs file", std::nullopt, desktop, FolderOrigin::homeDesktop},
      {"as xdg-user-dirs-update writes it", written, home() / "Schreibtisch", FolderOrigin::desktopDirectory},
      {"absolute, under the home folder", "XDG_DESKTOP_DIR=\"" + home().string() + "/Bureau\"",
       home() / "Bureau", FolderOrigin::desktopDirectory},
      {"standardised", "XDG_DESKTOP_DIR=\"$HOME/a/../Escritorio/\"\n", home() / "Escritorio",
       FolderOrigin::desktopDirectory},
      {"shell escapes", "XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\" \\\\ \\$1 \\`x\\` \\q\"\n",
       home() / "My \"Desk\" \\ $1 `x` \\q", FolderOrigin::desktopDirectory},
      {"leading blanks", "  \tXDG_DESKTOP_DIR=\"$HOME/Indented\"\n", home() / "Indented",
       FolderOrigin::desktopDirectory},
      {"a comment after blanks", "XDG_DESKTOP_DIR=\"$HOME/D\"  # mine\n", home() / "D", FolderOrigin::desktopDirectory},
      {"CRLF line ends", "XDG_DESKTOP_DIR=\"$HOME/D\"\r\n", home() / "D", FolderOrigin::desktopDirectory},
      {"without a final line feed", "XDG_DESKTOP_DIR=\"$HOME/D\"", home() / "D", FolderOrigin::desktopDirectory},
      {"the last line that counts wins",
       "XDG_DESKTOP_DIR=\"$HOME/First\"\nXDG_DESKTOP_DIR=\"$HOME/Second\"\nXDG_DESKTOP_DIR=$HOME/Bad\n",
       home() / "Second", FolderOrigin::desktopDirectory},
      {"outside the home folder", "XDG_DESKTOP_DIR=\"/srv/Desktop\"\n", desktop, FolderOrigin::desktopOutsideHome},
      {"the home folder itself (turned off)", "XDG_DESKTOP_DIR=\"$HOME\"\n", desktop,
       FolderOrigin::desktopOutsideHome},
      {"the home folder with a slash", "XDG_DESKTOP_DIR=\"$HOME/\"\n", desktop, FolderOrigin::desktopOutsideHome},
      {"out of the home folder by ..", "XDG_DESKTOP_DIR=\"$HOME/../other/Desktop\"\n", desktop,
       FolderOrigin::desktopOutsideHome},
      {"a sibling whose name begins alike", "XDG_DESKTOP_DIR=\"" + home().string() + "x/Desktop\"\n", desktop,
       FolderOrigin::desktopOutsideHome},
      {"other folders only", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", desktop, FolderOrigin::homeDesktop},
      {"commented out", "#XDG_DESKTOP_DIR=\"$HOME/D\"\n", desktop, FolderOrigin::homeDesktop},
      {"a longer name", "XDG_DESKTOP_DIRS=\"$HOME/D\"\n", desktop, FolderOrigin::homeDesktop},
      {"blanks around =", "XDG_DESKTOP_DIR = \"$HOME/D\"\n", desktop, FolderOrigin::homeDesktop},
      {"no quotes", "XDG_DESKTOP_DIR=$HOME/D\n", desktop, FolderOrigin::homeDesktop},
      {"single quotes", "XDG_DESKTOP_DIR='$HOME/D'\n", desktop, FolderOrigin::homeDesktop},
      {"no closing quote", "XDG_DESKTOP_DIR=\"$HOME/D\n", desktop, FolderOrigin::homeDesktop},
      {"a stray quote", "XDG_DESKTOP_DIR=\"$HOME/D\"x\"\n", desktop, FolderOrigin::homeDesktop},
      {"text after the quote", "XDG_DESKTOP_DIR=\"$HOME/D\"x\n", desktop, FolderOrigin::homeDesktop},
      {"a comment right after the quote", "XDG_DESKTOP_DIR=\"$HOME/D\"#x\n", desktop, FolderOrigin::homeDesktop},
      {"another expansion", "XDG_DESKTOP_DIR=\"$HOME/$USER\"\n", desktop, FolderOrigin::homeDesktop},
      {"braces", "XDG_DESKTOP_DIR=\"${HOME}/D\"\n", desktop, FolderOrigin::homeDesktop},
      {"another variable", "XDG_DESKTOP_DIR=\"$HOMEDIR/D\"\n", desktop, FolderOrigin::homeDesktop},
      {"a command", "XDG_DESKTOP_DIR=\"$HOME/`id`\"\n", desktop, FolderOrigin::homeDesktop},
      {"relative", "XDG_DESKTOP_DIR=\"Desktop\"\n", desktop, FolderOrigin::homeDesktop},
      {"empty", "XDG_DESKTOP_DIR=\"\"\n", desktop, FolderOrigin::homeDesktop},
      {"a NUL byte", "XDG_DESKTOP_DIR=\"$HOME/D\0x\"\n"s, desktop, FolderOrigin::homeDesktop},
  };
  for (const Case& c : cases) {
    // As in the key file test, each row starts without the file the row before it may have left.
    fs::remove(userDirsFile());
    if (c.userDirs) writeFile(userDirsFile(), *c.userDirs);
    // Each row runs twice, once without a key file and once with an empty location in it, as both
    // must fall through to the user-dirs file. The empty string here stands for "write no file".
    for (const char* keyFile : {"", "location=\n"}) {
      fs::remove(settingFile());
      if (*keyFile != '\0') writeSetting(keyFile);
      const pelago::ScreenshotFolder folder = pelago::locateScreenshotFolder();
      EXPECT_EQ(folder.path, c.expected) << c.name;
      EXPECT_EQ(folder.origin, c.origin) << c.name;
    }
  }
  // A location of the key file comes first.
  writeFile(userDirsFile(), written);
  // The user-dirs file names Schreibtisch at the same time, so "/shots" shows which of the two
  // files is asked first.
  writeSetting("location=/shots\n");
  EXPECT_EQ(pelago::locateScreenshotFolder().path, "/shots");
  EXPECT_EQ(pelago::locateScreenshotFolder().origin, FolderOrigin::keyFile);
  // The key file still says "/shots" here. The given store replaces it even when its location is
  // empty, and the search goes on to the user-dirs file, not back to the key file.
  const pelago::PreferencesStore empty{{"location", ""}};
  EXPECT_EQ(pelago::screenshotDirectory(&empty), home() / "Schreibtisch") << "a given store without a location";
}

TEST_F(ScreenshotFolderSetting, AMissingFolderIsReturnedWithoutAnyTest) {
  // The folder is never created: the setting is returned as written, and whether the folder exists
  // is left to the caller.
  const fs::path missing = home() / "not" / "there";
  writeSetting("location=" + missing.string() + "\n");
  EXPECT_EQ(pelago::screenshotDirectory(), missing);
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ScreenshotFolderSetting, AnUnreadableKeyFileMeansTheDesktop) {
  // The path exists, so this is not the case of a missing file: reading it has to fail, and that
  // failure must lead to the default without an exception.
  fs::create_directory(settingFile());  // a folder where the file should be
  EXPECT_EQ(pelago::screenshotDirectory(), home() / "Desktop");
}

// What is no small regular file is no setting: the Desktop, at once and without reading it (a plain
// read would wait for ever for a pipe's writer, and never reach the end of /dev/zero). The key file and
// the desktop's user-dirs file are read alike.
TEST_F(ScreenshotFolderSetting, ASettingsFileThatIsNoSettingMeansTheDesktopAtOnce) {
  // A pipe outside the configuration folder, the target of the link case below. It has no writer,
  // so a plain open for reading would block.
  const fs::path pipe = home() / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Both settings files go through the same cases. `named` is the folder the line would give if it
  // were read, and it differs from the Desktop so that reading and refusing can be told apart.
  const struct {
    fs::path file;
    std::string line;
    fs::path named;
  } files[] = {
      {settingFile(), "location=/big\n", "/big"},
      {userDirsFile(), "XDG_DESKTOP_DIR=\"$HOME/Big\"\n", home() / "Big"},
  };
  for (const auto& setting : files) {
    // A valid line padded with '#' to exactly the limit. With a limit of 65536 bytes,
    // "location=/big\n" takes 14 and 65522 are padding. The padding forms one comment line, so it
    // changes the size but not the meaning.
    const std::string largest = setting.line + std::string(pelago::settingsFileSizeLimit - setting.line.size(), '#');
    const struct {
      const char* name;
      // Each case makes the file in its own way. An ASSERT inside such a lambda leaves only the
      // lambda, not the test.
      std::function<void()> make;
    } cases[] = {
        {"named pipe", [&] { ASSERT_EQ(mkfifo(setting.file.c_str(), 0600), 0); }},
        {"link to a named pipe", [&] { fs::create_symlink(pipe, setting.file); }},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", setting.file); }},
        {"one byte beyond 64 KB", [&] { writeFile(setting.file, largest + "#"); }},
    };
    for (const auto& c : cases) {
      // Removing a symbolic link takes away the link and not its target, so the pipe remains for
      // the next round.
      fs::remove(setting.file);
      c.make();
      EXPECT_EQ(pelago::screenshotDirectory(), home() / "Desktop") << setting.file << ": " << c.name;
    }
    fs::remove(setting.file);
    writeFile(setting.file, largest);
    // The counterpart of the last case above: exactly at the limit the file is still read, one
    // byte more and it is not.
    EXPECT_EQ(pelago::screenshotDirectory(), setting.named) << setting.file << ": a file of 64 KB is read";
    // The key file has to be gone before the second round, because its "/big" would take
    // precedence over the user-dirs file tested then.
    fs::remove(setting.file);
  }
}

// Dotfile managers put settings in place as links.
TEST_F(ScreenshotFolderSetting, SettingsFilesLinkedIntoPlaceAreRead) {
  // The real files lie in a folder of their own under home, and only links to them stand where the
  // settings are looked for.
  const fs::path managed = home() / "dotfiles";
  fs::create_directories(managed);
  writeFile(managed / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Linked desktop\"\n");
  fs::create_symlink(managed / "user-dirs.dirs", userDirsFile());
  // Checked before the key file is linked, since a location there would hide what the user-dirs
  // file says.
  EXPECT_EQ(pelago::screenshotDirectory(), home() / "Linked desktop");
  writeFile(managed / "screencapture.conf", "location=/linked\n");
  fs::create_symlink(managed / "screencapture.conf", settingFile());
  // Both links are in place now and the key file wins, the same precedence as between ordinary
  // files.
  EXPECT_EQ(pelago::screenshotDirectory(), "/linked");
}

TEST_F(ScreenshotFolderSetting, EveryCallReadsTheFileAfresh) {
  // The first call gives any cache a chance to fill, so the changes below would expose a value
  // kept from it.
  writeSetting("location=/first\n");
  EXPECT_EQ(pelago::screenshotDirectory(), "/first");
  // An editor that replaces the file...
  const fs::path replacement = settingFile().string() + ".new";
  writeFile(replacement, "location=/second\n");
  // The rename puts a different file under the same name. A reader that had kept the old one open
  // would go on seeing "/first".
  fs::rename(replacement, settingFile());
  EXPECT_EQ(pelago::screenshotDirectory(), "/second");
  // ...one that rewrites it in place, and one that removes it.
  writeSetting("[General]\nlocation=/third\n");
  EXPECT_EQ(pelago::screenshotDirectory(), "/third");
  // Once the file is gone the default applies again; the last value read must not linger.
  fs::remove(settingFile());
  EXPECT_EQ(pelago::screenshotDirectory(), home() / "Desktop");
}

TEST_F(ScreenshotFolderSetting, AGivenStoreStandsInForTheKeyFile) {
  writeSetting("location=/from/the/file\n");
  // A value from a store gets the same treatment as one from the file: "~" becomes the home
  // folder, and "Shots/./x/.." shrinks to "Shots".
  const pelago::PreferencesStore named{{"location", "~/Shots/./x/.."}};
  const pelago::PreferencesStore empty{{"location", ""}};
  const pelago::PreferencesStore other{{"path", "/elsewhere"}};
  EXPECT_EQ(pelago::screenshotDirectory(&named), home() / "Shots");
  // A store without a usable location leads to the Desktop although the key file names a folder,
  // so the file is not consulted once a store is given. A store with other keys only behaves
  // alike.
  EXPECT_EQ(pelago::screenshotDirectory(&empty), home() / "Desktop");
  EXPECT_EQ(pelago::screenshotDirectory(&other), home() / "Desktop");
}

TEST_F(ScreenshotFolderSetting, KeyFileLocationFollowsTheBaseDirectoryRules) {
  EXPECT_EQ(pelago::screenshotPreferencesFile(), settingFile());
  // The qualified name is the function under test; the plain one is the fixture's method with the
  // same name, which gives the expected path.
  EXPECT_EQ(pelago::userDirsFile(), userDirsFile());
  {
    // Each block has its own override, which ends with the block, so the cases do not affect one
    // another.
    ScopedEnvironment unset("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(pelago::screenshotPreferencesFile(), home() / ".config/com.apple.screencapture.conf");
    EXPECT_EQ(pelago::userDirsFile(), home() / ".config/user-dirs.dirs");
  }
  {
    // Set but empty counts as unset; otherwise the file would be looked for relative to the
    // current folder or the root.
    ScopedEnvironment empty("XDG_CONFIG_HOME", "");
    EXPECT_EQ(pelago::screenshotPreferencesFile(), home() / ".config/com.apple.screencapture.conf");
  }
  {
    // The base directory rules accept absolute paths only, so a relative one is ignored and the
    // default below home is used.
    ScopedEnvironment relative("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(pelago::screenshotPreferencesFile(), home() / ".config/com.apple.screencapture.conf");
  }
  {
    // Without $HOME the password database names the home folder, for the key file and for "~".
    ScopedEnvironment unsetConfig("XDG_CONFIG_HOME", std::nullopt);
    // Both variables have to go: with XDG_CONFIG_HOME set, the home folder would play no part in
    // finding the key file.
    ScopedEnvironment unsetHome("HOME", std::nullopt);
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(pelago::screenshotPreferencesFile(), fs::path(entry->pw_dir) / ".config/com.apple.screencapture.conf");
    // Normalised because the entry in the password database may be written with superfluous parts,
    // while the result is in standard form.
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
  // One counter for each thread, so the threads write to separate elements and need no lock.
  std::vector<int> wrong(4, 0);
  for (size_t t = 0; t < wrong.size(); ++t) {
    // `t` is captured by value because the loop changes it while the threads run; by reference a
    // thread could count in another's slot.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Failures are counted here and judged on the main thread. Each of the four threads does
        // 200 rounds, so 800 rounds overlap in reading the environment, the key file and the
        // attribute.
        if (pelago::screenshotDirectory() != home() / "Shots") ++wrong[t];
        if (!pelago::hasImageExtension(file) || !pelago::isScreenshot(file)) ++wrong[t];
      }
    });
  }
  // The counters may be read only after the join, which also makes the threads' last writes
  // visible.
  for (auto& thread : threads) thread.join();
  for (int count : wrong) EXPECT_EQ(count, 0);
}
