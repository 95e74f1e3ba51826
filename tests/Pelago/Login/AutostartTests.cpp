// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Login/AutostartService.h"
#include "Pelago/Login/DesktopEntry.h"
#include "Pelago/Login/LaunchAtLogin.h"

#include "AppTestSupport.h"
#include "PelagoCore/Platform/Files/Preferences.h"

#include <QAction>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using testing_support::CaseName;
using testing_support::ScopedEnvironment;
using pelago::AutostartService;
using pelago::LoginItemStatus;
using testing_support::TempDir;
using testing_support::readFile;
using testing_support::writeFile;

// Checks the autostart entry with real files under a temporary folder, where a small shell script
// plays the running program and PATH is replaced wherever programs are looked up. The fixture
// fixes the two paths, tests put an entry on disk or have the service write it, and a new
// AutostartService then judges what is there. Parameterized suites cover entry texts and awkward
// program paths; plain tests cover permissions, failures, the menu item and the choice of a
// settings program. The last test needs no entry and looks at the folders around an installed
// executable.
void makeExecutable(const fs::path& path) {
  fs::create_directories(path.parent_path());
  writeFile(path, "#!/bin/sh\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// An autostart folder in a temporary config home, and a program standing for the running one.
class AutostartTest : public testing::Test {
 protected:
  // Creates bin_ along with the program, so later tests can write scripts there directly. The
  // entry's folder stays missing, which the tests of a first registration rely on.
  AutostartTest() { makeExecutable(executable_); }

  // A new object for each call: a status can come only from the disk and the environment of that
  // moment, not from something an earlier call left in the service.
  AutostartService service() const { return AutostartService(entry_, executable_); }
  void writeEntry(const std::string& text) const {
    fs::create_directories(entry_.parent_path());
    writeFile(entry_, text);
  }

  // Declaration order matters: bin_, executable_ and entry_ are built from root_, and executable_
  // from bin_, so root_ has to come first.
  TempDir root_;
  const fs::path bin_ = root_ / "bin";
  const fs::path executable_ = bin_ / "pelago";
  const fs::path entry_ = root_ / "config" / "autostart" / "pelago.desktop";
};

struct EntryCase {
  // Becomes the test's name through CaseName().
  const char* name;
  const char* text;  // "@" stands for the executable's path
  LoginItemStatus status;
};

class AutostartStatusTest : public AutostartTest, public testing::WithParamInterface<EntryCase> {};

TEST_P(AutostartStatusTest, ReadsTheEntry) {
  std::string text = GetParam().text;
  // Only the first "@" is replaced, so a text may hold one at most. A text without one, such as
  // "Exec=pelago", is written as it stands.
  if (const size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, executable_.string());
  writeEntry(text);
  // A bare program name is looked up along PATH, as the session does.
  ScopedEnvironment path("PATH", bin_.string() + ":/usr/bin:/bin");
  // The service is made after PATH is set, so "Exec=pelago" is found in bin_ before the system
  // folders and turns out to be executable_.
  EXPECT_EQ(service().status(), GetParam().status);
}

// Two questions decide the status. An Exec that does not lead to our program is notFound, whether
// it is missing, malformed, relative or names another program; "bin/pelago" fails although bin_
// holds a pelago. If it does lead there, Hidden=true or X-GNOME-Autostart-enabled=false makes it
// requiresApproval, and otherwise it is enabled.
INSTANTIATE_TEST_SUITE_P(
    Entries, AutostartStatusTest,
    testing::Values(
        EntryCase{"OurProgram", "[Desktop Entry]\nType=Application\nExec=\"@\"\n", LoginItemStatus::enabled},
        EntryCase{"OurProgramAlongPath", "[Desktop Entry]\nExec=pelago\n", LoginItemStatus::enabled},
        EntryCase{"BlanksAndFieldCodes", "# written by hand\n[Desktop Entry]\nExec = @ %U\n", LoginItemStatus::enabled},
        EntryCase{"HiddenBySettings", "[Desktop Entry]\nExec=@\nHidden=true\n", LoginItemStatus::requiresApproval},
        EntryCase{"TurnedOffInGnome", "[Desktop Entry]\nExec=@\nX-GNOME-Autostart-enabled=false\n",
                  LoginItemStatus::requiresApproval},
        EntryCase{"TurnedOnInGnome", "[Desktop Entry]\nExec=@\nX-GNOME-Autostart-enabled=true\nHidden=false\n",
                  LoginItemStatus::enabled},
        EntryCase{"AnotherProgram", "[Desktop Entry]\nExec=/bin/sh\n", LoginItemStatus::notFound},
        EntryCase{"MissingProgram", "[Desktop Entry]\nExec=/nonexistent/pelago\n", LoginItemStatus::notFound},
        EntryCase{"RelativeProgram", "[Desktop Entry]\nExec=bin/pelago\n", LoginItemStatus::notFound},
        EntryCase{"NoExec", "[Desktop Entry]\nType=Application\n", LoginItemStatus::notFound},
        EntryCase{"ExecOfAnotherGroup", "[Desktop Entry]\nType=Application\n[Desktop Action x]\nExec=@\n",
                  LoginItemStatus::notFound},
        EntryCase{"OpenQuote", "[Desktop Entry]\nExec=\"@\n", LoginItemStatus::notFound}),
    CaseName());

TEST_F(AutostartTest, NoEntryIsNotRegisteredAndAnUnreadableOneUnavailable) {
  // The fixture has made only the program, so here even the folders above the entry are missing.
  EXPECT_EQ(service().status(), LoginItemStatus::notRegistered);
  fs::create_directories(entry_);  // a folder where the entry belongs cannot be read as one
  EXPECT_EQ(service().status(), LoginItemStatus::unavailable);
}

// What is no small regular file is unavailable at once, unread: a plain read would wait for ever
// for a pipe's writer (the menu and start-up with it), and never reach the end of /dev/zero.
TEST_F(AutostartTest, AnEntryThatIsNoSettingIsUnavailableAtOnce) {
  // A valid entry for our program. The oversized case starts with it and fills up with "#", which
  // forms one comment line after the final newline, so only its length of limit + 1 bytes can make
  // it unavailable.
  const std::string entry = "[Desktop Entry]\nExec=" + executable_.string() + "\n";
  const struct {
    const char* name;
    // Returns void because ASSERT_EQ needs that. A failed assertion leaves only the lambda, and
    // the loop goes on to the status check.
    std::function<void()> make;
  } cases[] = {
      {"named pipe", [&] { ASSERT_EQ(mkfifo(entry_.c_str(), 0600), 0); }},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", entry_); }},
      {"one byte beyond 64 KB", [&] { writeEntry(entry + std::string(pelago::settingsFileSizeLimit + 1 - entry.size(), '#')); }},
  };
  for (const auto& c : cases) {
    fs::create_directories(entry_.parent_path());
    // Clears what the case before left: mkfifo fails on an existing path, and writing through the
    // old link would go to /dev/zero. For a link, remove_all deletes the link and not its target.
    fs::remove_all(entry_);
    c.make();
    EXPECT_EQ(service().status(), LoginItemStatus::unavailable) << c.name;
  }
  // An entry linked into place by a dotfile manager is read.
  fs::remove(entry_);
  // The target lies outside the autostart folder and holds the same text as above, so being a link
  // is no reason for refusal by itself.
  writeFile(root_ / "managed.desktop", entry);
  fs::create_symlink(root_ / "managed.desktop", entry_);
  EXPECT_EQ(service().status(), LoginItemStatus::enabled);
}

TEST_F(AutostartTest, RegisteringWritesAnEntryForTheExecutable) {
  // Starts from an entry for another program, to show that registering replaces an existing file
  // instead of keeping it.
  writeEntry("[Desktop Entry]\nExec=/bin/sh\n");
  ASSERT_EQ(service().status(), LoginItemStatus::notFound);
  service().registerLoginItem();
  EXPECT_EQ(service().status(), LoginItemStatus::enabled);
  EXPECT_EQ(readFile(entry_), AutostartService::entryText(executable_));
  // The mask keeps the nine permission bits; together the expected ones are 0644.
  EXPECT_EQ(fs::status(entry_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // Nothing but the entry is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry_.parent_path()), fs::directory_iterator()), 1);

  service().unregisterLoginItem();
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_EQ(service().status(), LoginItemStatus::notRegistered);
  // With the entry already gone, unregistering again has to be harmless.
  EXPECT_NO_THROW(service().unregisterLoginItem());
}

// Neither "config" nor "autostart" exists yet, so registration has to create both, and both are
// expected with mode 0700.
TEST_F(AutostartTest, RegisteringCreatesMissingFoldersPrivately) {
  service().registerLoginItem();
  EXPECT_EQ(service().status(), LoginItemStatus::enabled);
  EXPECT_EQ(fs::status(entry_.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(entry_.parent_path().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(AutostartTest, AFailedRegistrationNamesTheEntry) {
  // A regular file where a folder is needed makes the path below it impossible to create, which
  // the system reports as ENOTDIR, 20 on Linux.
  writeFile(root_ / "config", "not a folder");
  try {
    service().registerLoginItem();
    // Without this, a registration that throws nothing would let the test pass with none of the
    // checks below run.
    FAIL() << "registration succeeded";
  } catch (const pelago::Error& error) {
    EXPECT_EQ(error.domain(), pelago::Error::Domain::posix);
    EXPECT_EQ(error.code(), ENOTDIR);
    // The description names the folder that could not be made, not the entry inside it.
    EXPECT_NE(error.description().find(entry_.parent_path().string()), std::string::npos) << error.description();
    EXPECT_NE(error.details().find("errno: 20"), std::string::npos) << error.details();
  }
}

// The Exec line must start this very program whatever its path holds: blanks, quotes, shell
// characters, backslashes and percent signs are quoted or escaped, never interpreted.
class AutostartPathTest : public AutostartTest, public testing::WithParamInterface<const char*> {};

TEST_P(AutostartPathTest, ARegisteredEntryStartsTheSameProgram) {
  const fs::path program = root_ / GetParam() / "pelago";
  // The program has to exist, or the status would be notFound however well its path was quoted.
  makeExecutable(program);
  AutostartService odd(entry_, program);
  odd.registerLoginItem();
  EXPECT_EQ(odd.status(), LoginItemStatus::enabled);
  // Reads the file back in the reverse order of writing: readGroup undoes the key-file escapes,
  // then execProgram undoes the quoting and the doubled percent signs. The folder "100%" is
  // written as "100%%" and must come back with one sign.
  const auto values = pelago::DesktopEntry::readGroup(readFile(entry_));
  EXPECT_EQ(pelago::DesktopEntry::execProgram(values.at("Exec")), program.string());
}

// Each value is one folder name. "%U" would be a field code if left unescaped, and the last two
// hold a real tab and a real newline, which would end the Exec line if written raw.
INSTANTIATE_TEST_SUITE_P(Paths, AutostartPathTest,
                         testing::Values("My Apps", "quote\"d", "single'quoted", "$HOME", "back`tick`", "back\\slash",
                                         "100%", "%U", "semi;colon&amp", "tab\there", "new\nline"));

// Traced by character: a quote becomes \" and then \\", a dollar sign \$ and then \\$, a percent
// sign only %%, and one backslash grows to two and then to four.
TEST(DesktopEntryTest, QuotesByTheDesktopEntryRules) {
  // Reserved characters escaped inside the quotes, % doubled, then every backslash escaped once more
  // as a key-file string.
  EXPECT_EQ(pelago::DesktopEntry::quotedExecArgument("/opt/My Apps/pe\"la$go%\\x"),
            R"("/opt/My Apps/pe\\"la\\$go%%\\\\x")");
  // A path with nothing to escape is put in quotes too.
  EXPECT_EQ(pelago::DesktopEntry::quotedExecArgument("/usr/bin/pelago"), "\"/usr/bin/pelago\"");
}

TEST(DesktopEntryTest, ReadsOnlyTheDesktopEntryGroup) {
  const auto values = pelago::DesktopEntry::readGroup(
      "Exec=outside\n[Desktop Entry]\nName = Pelago\nName[de]=Pelago DE\nComment=a\\sb\\\\c\r\n#Exec=no\n"
      "[Other]\nHidden=true\n");
  // Name, Name[de] and Comment. The count shows that the Exec before the group, the commented Exec
  // and the Hidden of the next group are all left out.
  EXPECT_EQ(values.size(), 3u);
  EXPECT_EQ(values.at("Name"), "Pelago");
  EXPECT_EQ(values.at("Name[de]"), "Pelago DE");
  // The sequence \s gives a blank and a doubled backslash gives one; the carriage return at the
  // line's end is dropped.
  EXPECT_EQ(values.at("Comment"), "a b\\c");
}

TEST_F(AutostartTest, TheMenuItemRegistersAndUnregistersTheEntry) {
  testing_support::application();
  // Set up before the LaunchAtLogin, whose constructor already logs the first status.
  testing_support::LogRecorder log;
  pelago::LaunchAtLogin login(std::make_shared<AutostartService>(entry_, executable_),
                              pelago::ApplicationBundle{executable_, true});
  login.item().trigger();
  EXPECT_TRUE(fs::exists(entry_));
  EXPECT_TRUE(login.item().isChecked());
  login.item().trigger();
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_FALSE(login.item().isChecked());
  // One line from construction and one for each click, as the status goes from not registered to
  // enabled and back.
  EXPECT_EQ(log.startingWith("Launch at Login status: ").size(), 3u);
}

TEST_F(AutostartTest, ApprovalStartsTheFirstSettingsProgramThatExists) {
  testing_support::application();
  const fs::path record = root_ / "started";
  for (const char* name : {"kcmshell5", "xfce4-session-settings"}) {
    const fs::path program = bin_ / name;
    // The script records its own name and arguments. PATH will hold only bin_, which is enough
    // because echo is built into the shell and /bin/sh is named in full.
    writeFile(program, "#!/bin/sh\necho " + std::string(name) + " \"$@\" > '" + record.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
  }
  // Only this folder: no settings program of the machine comes first.
  ScopedEnvironment path("PATH", bin_.string());
  EXPECT_EQ(service().settingsName(), "Autostart Settings");
  service().openSystemSettingsLoginItems();
  // The program runs as a process of its own, and the shell creates the record empty before echo
  // fills it. Waiting for the newline avoids reading it half written.
  ASSERT_TRUE(testing_support::waitUntil([&] { return readFile(record).find('\n') != std::string::npos; }));
  // Both programs exist, so the single name shows that the first was chosen and the other not
  // started.
  EXPECT_EQ(readFile(record), "kcmshell5 kcm_autostart\n");
}

// The folder opener stands in for a settings program; one that fails is logged, and without any the
// service says so.
TEST_F(AutostartTest, ApprovalFallsBackToTheFolderAndLogsAFailure) {
  testing_support::application();
  testing_support::LogRecorder log;
  const fs::path opener = bin_ / "xdg-open";
  // Prints something and fails; the log line expected below holds only the program's path, not its
  // output or exit code.
  writeFile(opener, "#!/bin/sh\necho \"no handler for $1\"\nexit 4\n");
  fs::permissions(opener, fs::perms::owner_all);
  ScopedEnvironment path("PATH", bin_.string());
  EXPECT_EQ(service().settingsName(), "Autostart Folder");
  service().openSystemSettingsLoginItems();
  // The failure is known only after the opener has exited, so the line comes some time after the
  // call returns.
  EXPECT_TRUE(app_testing::pumpUntil([&] { return !log.lines().empty(); }));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Error opening startup settings: " + opener.string()});

  fs::remove(opener);
  // Drops the first failure, as the list below is compared as a whole.
  log.clear();
  EXPECT_EQ(service().settingsName(), std::nullopt);
  service().openSystemSettingsLoginItems();
  // Checked without waiting: with no program to start, the line is logged before the call returns.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Error opening startup settings: no settings program found"});
}

TEST(ApplicationBundleTest, AnInstalledExecutableHasItsDesktopEntryBeside) {
  TempDir prefix;
  makeExecutable(prefix / "bin" / "pelago");
  // The executable alone does not count as installed; for prefix/bin/pelago the desktop entry is
  // expected under prefix/share/applications.
  EXPECT_FALSE(pelago::ApplicationBundle::isInstalledAt(prefix / "bin" / "pelago"));
  fs::create_directories(prefix / "share" / "applications");
  writeFile(prefix / "share" / "applications" / "io.github.pelago.Pelago.desktop", "[Desktop Entry]\n");
  EXPECT_TRUE(pelago::ApplicationBundle::isInstalledAt(prefix / "bin" / "pelago"));
}

}  // namespace
