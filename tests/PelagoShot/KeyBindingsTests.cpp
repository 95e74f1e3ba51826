// SPDX-License-Identifier: GPL-3.0-or-later
// pelago-shot --bind-keys and --unbind-keys against each desktop's real settings store: dconf through
// gsettings and xfconfd, each on a private session bus, and sway's config files (checked by sway's
// own files).
#include "ShotTestSupport.h"

#include <sys/stat.h>

using namespace shot_testing;

namespace {

// Tries fixed folders in order and returns the first hit, whatever PATH the test run has. The
// callers turn an empty result into a skip, a false from startBus or, in tool(), the bare name.
std::optional<fs::path> systemProgram(const std::string& name) {
  for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin"}) {
    if (access((fs::path(folder) / name).c_str(), X_OK) == 0) return fs::path(folder) / name;
  }
  return std::nullopt;
}

// A user whose session has a private bus; the settings services the bus starts (dconf-service,
// xfconfd) inherit this user's home and configuration folders.
class KeySession : public testing::Test {
 protected:
  // The bus puts its socket into this folder, so it must exist before startBus runs. Fixtures that
  // override SetUp call this one first.
  void SetUp() override { fs::create_directories(runtime()); }
  void TearDown() override {
    // bus_ stays -1 in tests that never start a bus, and kill(-1, ...) would signal every process
    // the user may signal. The wait makes sure that the bus has ended before its pipes are closed
    // and setup_ goes away.
    if (bus_ > 0) {
      kill(bus_, SIGTERM);
      waitpid(bus_, nullptr, 0);
    }
    for (int descriptor : {busOut_, busErr_}) {
      if (descriptor >= 0) close(descriptor);
    }
  }

  fs::path runtime() const { return setup_.root() / "run"; }
  fs::path stateFile() const { return setup_.config() / "pelago-shot/key-bindings"; }

  // Starts the private bus; false when dbus-daemon is missing.
  bool startBus() {
    const auto daemon = systemProgram("dbus-daemon");
    // The fixtures check for dbus-daemon and skip before they get here, so for them a false result
    // is a failed ASSERT, not a skip.
    if (!daemon) return false;
    // Its output stays open (it logs each service it starts) until it has ended.
    bus_ = startChild({daemon->string(), "--session", "--nofork", "--nopidfile", "--address=unix:path=" + (runtime() / "bus").string()},
                      environment(), setup_.root(), busOut_, busErr_);
    // startChild returns while the daemon is still starting. The socket file is the sign that
    // clients can find the bus; without this wait the first settings program could come too early.
    return testing_support::waitUntil([&] { return fs::exists(runtime() / "bus"); });
  }

  // Builds the one environment that the bus, the settings programs and pelago-shot all share, so
  // that they meet in the same store. The entries come in the order session, desktop, then those
  // of the single call.
  Environment environment(const Environment& more = {}) const {
    // The bus address must name the same socket path that startBus hands to dbus-daemon. SWAYSOCK
    // is given no value, in keeping with the sway test that expects the keys to be taken at sway's
    // next start.
    Environment environment = setup_.session({{"PATH", "/usr/bin:/bin"},
                                              {"XDG_RUNTIME_DIR", runtime().string()},
                                              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime() / "bus").string()},
                                              {"SWAYSOCK", std::nullopt}});
    // This call is virtual, and startBus comes through here as well. Whatever a fixture's override
    // depends on must therefore be set before the bus starts, or the services started by the bus
    // would not inherit it.
    const Environment desktop = desktopEnvironment();
    environment.insert(environment.end(), desktop.begin(), desktop.end());
    environment.insert(environment.end(), more.begin(), more.end());
    return environment;
  }
  // What a desktop's settings programs need on top.
  virtual Environment desktopEnvironment() const { return {}; }

  // The desktop is chosen by XDG_CURRENT_DESKTOP alone, set for this one run. The bus and the
  // settings programs run without that entry.
  Outcome shot(const std::string& option, const std::string& desktop) const {
    return setup_.shoot({option}, environment({{"XDG_CURRENT_DESKTOP", desktop}}));
  }

  // A settings program of the session; its output without the last line feed.
  std::string tool(const std::vector<std::string>& arguments, int* status = nullptr) const {
    // The first argument is the program's name and must be present. It is replaced by its full
    // path where systemProgram finds one, so "gsettings" may become "/usr/bin/gsettings".
    std::vector<std::string> command{systemProgram(arguments.front()).value_or(arguments.front()).string()};
    command.insert(command.end(), arguments.begin() + 1, arguments.end());
    const Outcome outcome = run(command, environment(), setup_.root());
    if (status != nullptr) *status = outcome.exitCode;
    // A failing program does not fail the test here: its message goes to stderr and the caller
    // gets whatever was printed. Callers that depend on success, such as set() and create(), pass
    // a status and check it.
    if (outcome.exitCode != 0) std::fprintf(stderr, "%s: %s", arguments.front().c_str(), outcome.err.c_str());
    std::string out = outcome.out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::string program() const { return shotProgram().string(); }

  ShotSetup setup_;
  // The value -1 means not started, for the process and for both descriptors; TearDown relies on
  // it to know what there is to stop and close.
  pid_t bus_ = -1;
  int busOut_ = -1;
  int busErr_ = -1;
};

// --------------------------------------------------------------------------------------------- GNOME

constexpr const char* minimalSchemas = R"(<schemalist>
  <schema id="org.gnome.shell.keybindings" path="/org/gnome/shell/keybindings/">
    <key name="show-screenshot-ui" type="as"><default>["Print"]</default></key>
    <key name="screenshot-window" type="as"><default>["&lt;Alt&gt;Print"]</default></key>
    <key name="screenshot" type="as"><default>["&lt;Shift&gt;Print"]</default></key>
  </schema>
  <schema id="org.gnome.settings-daemon.plugins.media-keys" path="/org/gnome/settings-daemon/plugins/media-keys/">
    <key name="custom-keybindings" type="as"><default>[]</default></key>
  </schema>
  <schema id="org.gnome.settings-daemon.plugins.media-keys.custom-keybinding">
    <key name="name" type="s"><default>''</default></key>
    <key name="binding" type="s"><default>''</default></key>
    <key name="command" type="s"><default>''</default></key>
  </schema>
</schemalist>
)";

// Runs the tests against dconf on the private bus. get() and set() go through gsettings and
// therefore need a schema, while dump() reads dconf itself and shows just the keys that have been
// set.
class GnomeKeys : public KeySession {
 protected:
  void SetUp() override {
    KeySession::SetUp();
    for (const char* program : {"gsettings", "dconf", "dbus-daemon", "glib-compile-schemas"}) {
      if (!systemProgram(program)) GTEST_SKIP() << program << " is not installed";
    }
    bool backend = false;  // GIO's dconf module, in the machine's multiarch folder
    // With an error code the iterator does not throw when /usr/lib cannot be opened: the loop has
    // no rounds, backend stays false and the test is skipped.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/usr/lib", ignored)) {
      backend = backend || fs::exists(entry.path() / "gio/modules/libdconfsettings.so");
    }
    // Both halves are needed: a client loads the module to reach dconf, and the service carries
    // out the writes.
    if (!fs::exists("/usr/libexec/dconf-service") || !backend) {
      GTEST_SKIP() << "dconf-service or dconf-gsettings-backend is not installed";
    }
    // GNOME's own schemas where GNOME is installed; else copies of the keys involved.
    if (!fs::exists("/usr/share/glib-2.0/schemas/org.gnome.shell.gschema.xml") ||
        !fs::exists("/usr/share/glib-2.0/schemas/org.gnome.settings-daemon.plugins.media-keys.gschema.xml")) {
      // One missing schema file is enough to take this way, and then the copies serve for all the
      // schemas involved.
      const fs::path schemas = setup_.root() / "schemas";
      fs::create_directories(schemas);
      testing_support::writeFile(schemas / "pelago-test.gschema.xml", minimalSchemas);
      int status = -1;
      // gsettings reads the compiled form, not the XML, so the folder is of no use to it until
      // this has succeeded.
      testing_support::runProgram({"glib-compile-schemas", schemas.string()}, &status);
      ASSERT_EQ(status, 0);
      // Set before startBus, because desktopEnvironment() passes the folder on only once it is
      // known. Where GNOME's schemas are installed it stays empty and GSETTINGS_SCHEMA_DIR is not
      // added.
      schemaFolder_ = schemas.string();
    }
    ASSERT_TRUE(startBus());
  }

  Environment desktopEnvironment() const override {
    Environment environment{{"GSETTINGS_BACKEND", "dconf"}};
    if (schemaFolder_) environment.push_back({"GSETTINGS_SCHEMA_DIR", *schemaFolder_});
    return environment;
  }
  // The result is GVariant text, not the bare value: a string comes with its quotes, as in
  // 'Print', and an empty list of strings reads @as []. The expected values in the tests are
  // written that way.
  std::string get(const std::string& schema, const std::string& key) const { return tool({"gsettings", "get", schema, key}); }
  // The value must be GVariant text too, with inner quotes for strings. A failed ASSERT leaves
  // just this helper; the test is marked as failed but runs on.
  void set(const std::string& schema, const std::string& key, const std::string& value) const {
    int status = -1;
    tool({"gsettings", "set", schema, key, value}, &status);
    ASSERT_EQ(status, 0) << key;
  }
  // Everything dconf holds: what is set, and what is not.
  std::string dump() const { return tool({"dconf", "dump", "/"}); }
  // Hides the two-argument shot() of the base. The variable is a list separated by colons, so
  // pelago-shot has to find GNOME behind another name.
  Outcome shot(const std::string& option) const { return KeySession::shot(option, "ubuntu:GNOME"); }

  std::optional<std::string> schemaFolder_;
};

const std::string shellKeys = "org.gnome.shell.keybindings";
const std::string mediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
const std::string customFolder = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
// The custom-keybinding schema has no path of its own, so gsettings needs one after a colon. For
// "region" that path is customFolder followed by "pelago-shot-region/".
std::string ours(const std::string& id) {
  return "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + customFolder + "pelago-shot-" + id + "/";
}

}  // namespace

// The full round trip: bind, bind again, unbind, unbind again. The user's custom0 address is made
// from ours("region") by replacing the 18 characters of "pelago-shot-region", so it differs from
// ours in the last folder alone.
TEST_F(GnomeKeys, FreesTheShellsPrintKeysAddsThreeOfItsOwnAndPutsBackExactlyWhatWasThere) {
  // The user's own: another accelerator beside Shift+Print, and a custom binding of theirs.
  set(shellKeys, "screenshot", "['<Shift>Print', '<Super>x']");
  set(mediaKeys, "custom-keybindings", "['" + customFolder + "custom0/']");
  set(ours("region").replace(ours("region").find("pelago-shot-region"), 18, "custom0"), "command", "'gedit'");
  // Taken after the user's settings are in place, since this is the state that unbinding has to
  // bring back.
  const std::string before = dump();

  const Outcome bound = shot("--bind-keys");
  ASSERT_EQ(bound.exitCode, 0) << bound.out << bound.err;
  EXPECT_NE(bound.out.find("Print: " + program() + "\n"), std::string::npos) << bound.out;
  EXPECT_NE(bound.out.find("Alt+Print: " + program() + " --window\n"), std::string::npos) << bound.out;
  // An empty list that is set is not the same as an unset key: unset, this key would read as its
  // default, ['Print'], and the Shell would keep the key.
  EXPECT_EQ(get(shellKeys, "show-screenshot-ui"), "@as []");
  EXPECT_EQ(get(shellKeys, "screenshot-window"), "@as []");
  EXPECT_EQ(get(shellKeys, "screenshot"), "['<Super>x']") << "only the Print accelerators go";
  // The list is extended, not replaced: the user's custom0 stays in front and ours follow in the
  // order region, window, screen.
  EXPECT_EQ(get(mediaKeys, "custom-keybindings"),
            "['" + customFolder + "custom0/', '" + customFolder + "pelago-shot-region/', '" + customFolder +
                "pelago-shot-window/', '" + customFolder + "pelago-shot-screen/']");
  EXPECT_EQ(get(ours("region"), "command"), "'" + program() + "'");
  EXPECT_EQ(get(ours("region"), "binding"), "'Print'");
  EXPECT_EQ(get(ours("window"), "command"), "'" + program() + " --window'");
  EXPECT_EQ(get(ours("window"), "binding"), "'<Alt>Print'");
  EXPECT_EQ(get(ours("screen"), "binding"), "'<Shift>Print'");
  struct stat values {};
  ASSERT_EQ(stat(stateFile().c_str(), &values), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(values.st_mode & 0777, 0600u);

  // The second run must leave the saved state alone as well. If it recorded the bound keys as the
  // user's own, the unbinding below could not get back to the first dump.
  const std::string bindings = dump();
  const Outcome again = shot("--bind-keys");
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("nothing: the keys were bound already"), std::string::npos) << again.out;
  EXPECT_EQ(dump(), bindings);

  const Outcome unbound = shot("--unbind-keys");
  ASSERT_EQ(unbound.exitCode, 0) << unbound.out << unbound.err;
  // get() could not show this, as it gives the default for an unset key. In the dump, a default
  // written back as a value would appear as an extra line.
  EXPECT_EQ(dump(), before) << "the keys that were never set are unset again";
  EXPECT_FALSE(fs::exists(stateFile().parent_path())) << "the state file and its folder are gone";
  const Outcome nothing = shot("--unbind-keys");
  EXPECT_EQ(nothing.exitCode, 0);
  EXPECT_NE(nothing.out.find("Nothing to undo"), std::string::npos) << nothing.out;
}

TEST_F(GnomeKeys, ASettingTheUserChangedSinceStaysAsTheUserLeftIt) {
  ASSERT_EQ(shot("--bind-keys").exitCode, 0);
  set(shellKeys, "show-screenshot-ui", "['<Super>p']");
  set(mediaKeys, "custom-keybindings",  // a binding the user added meanwhile
      get(mediaKeys, "custom-keybindings").replace(1, 0, "'" + customFolder + "custom1/', "));
  // Before this, one key was given a new value and custom1 was inserted behind the opening bracket
  // of the list. The two cases differ: a changed key is left alone, a changed list loses our
  // entries.
  const Outcome unbound = shot("--unbind-keys");
  ASSERT_EQ(unbound.exitCode, 0) << unbound.err;
  EXPECT_NE(unbound.out.find("show-screenshot-ui: left as it is (changed since --bind-keys)"), std::string::npos)
      << unbound.out;
  EXPECT_EQ(get(shellKeys, "show-screenshot-ui"), "['<Super>p']");
  // This key was not touched after binding, so it goes back and reads as its default again. One
  // changed setting does not stop the others from being undone.
  EXPECT_EQ(get(shellKeys, "screenshot-window"), "['<Alt>Print']");
  // Putting back the list saved at binding time would have dropped custom1, which was added later.
  EXPECT_EQ(get(mediaKeys, "custom-keybindings"), "['" + customFolder + "custom1/']") << "ours go, the user's stays";
}

TEST_F(GnomeKeys, AStateFileThatIsNoSettingIsRefusedWithoutWaiting) {
  fs::create_directories(stateFile().parent_path());
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // here. A program that simply opened the state file would hang instead of reporting an error.
  ASSERT_EQ(mkfifo(stateFile().c_str(), 0600), 0);
  const std::string before = dump();
  for (const char* option : {"--bind-keys", "--unbind-keys"}) {
    const Outcome outcome = shot(option);
    EXPECT_EQ(outcome.exitCode, 1) << option;
    EXPECT_NE(outcome.err.find("cannot read " + stateFile().string()), std::string::npos) << outcome.err;
  }
  // Both options must give up before they touch a setting: without a readable state file, earlier
  // values could be neither kept nor found.
  EXPECT_EQ(dump(), before);
}

// --------------------------------------------------------------------------------------------- Xfce

namespace {

// Works on the xfce4-keyboard-shortcuts channel of an xfconfd that the private bus starts on
// demand. The base environment is enough here, so desktopEnvironment() is not overridden.
class XfceKeys : public KeySession {
 protected:
  void SetUp() override {
    KeySession::SetUp();
    for (const char* program : {"xfconf-query", "dbus-daemon"}) {
      if (!systemProgram(program)) GTEST_SKIP() << program << " is not installed";
    }
    ASSERT_TRUE(startBus());
  }
  // The channel's properties and values, one per line.
  std::string channel() const { return tool({"xfconf-query", "-c", "xfce4-keyboard-shortcuts", "-l", "-v"}); }
  // The -n option creates the property when it does not exist, which needs a type. The type
  // matters later, as a copied bool has to stay a bool.
  void create(const std::string& property, const std::string& type, const std::string& value) const {
    int status = -1;
    tool({"xfconf-query", "-c", "xfce4-keyboard-shortcuts", "-p", property, "-n", "-t", type, "-s", value}, &status);
    ASSERT_EQ(status, 0) << property;
  }
  // Prints the bare value, without the quotes gsettings would add; a bool reads as true or false.
  std::string value(const std::string& property) const {
    return tool({"xfconf-query", "-c", "xfce4-keyboard-shortcuts", "-p", property});
  }
};

}  // namespace

TEST_F(XfceKeys, CopiesTheDefaultsIntoTheCustomSetAsXfceDoesAndUndoesThatToo) {
  // Defaults of the user's own channel (the system's, where Xfce is installed, come on top).
  create("/commands/default/Print", "string", "xfce4-screenshooter");
  create("/commands/default/<Alt>F2", "string", "xfce4-appfinder --collapsed");
  create("/commands/default/<Alt>F2/startup-notify", "bool", "true");
  // Covers the whole channel, so anything left behind by unbinding shows, including copies and the
  // override flag.
  const std::string before = channel();

  const Outcome bound = shot("--bind-keys", "XFCE");
  ASSERT_EQ(bound.exitCode, 0) << bound.out << bound.err;
  // With this flag set, Xfce takes its shortcuts from the custom set instead of the defaults. That
  // is why the other defaults have to be copied along with the new keys.
  EXPECT_EQ(value("/commands/custom/override"), "true");
  EXPECT_EQ(value("/commands/custom/Print"), program());
  EXPECT_EQ(value("/commands/custom/<Alt>Print"), program() + " --window");
  EXPECT_EQ(value("/commands/custom/<Shift>Print"), program() + " --screen");
  EXPECT_EQ(value("/commands/custom/<Alt>F2"), "xfce4-appfinder --collapsed") << "the other shortcuts stay";
  EXPECT_EQ(value("/commands/custom/<Alt>F2/startup-notify"), "true");
  // Two toggles take the flag from true to false and back to true, so the check itself leaves no
  // change for --unbind-keys to come across.
  for (int toggle = 0; toggle < 2; ++toggle) {  // there and back
    int status = -1;
    tool({"xfconf-query", "-c", "xfce4-keyboard-shortcuts", "-p", "/commands/custom/<Alt>F2/startup-notify", "-T"}, &status);
    EXPECT_EQ(status, 0) << "a flag is copied as a flag (only those can be toggled)";
  }

  const Outcome unbound = shot("--unbind-keys", "XFCE");
  ASSERT_EQ(unbound.exitCode, 0) << unbound.out << unbound.err;
  EXPECT_EQ(channel(), before);
}

// Here the custom set is in use already. Print and Shift+Print have old commands to return to,
// while Alt+Print has none and must be gone after unbinding; comparing the whole channel covers
// both cases.
TEST_F(XfceKeys, PutsBackTheScreenshooterEntriesTheUserHad) {
  create("/commands/custom/override", "bool", "true");
  create("/commands/custom/Print", "string", "xfce4-screenshooter");
  create("/commands/custom/<Shift>Print", "string", "xfce4-screenshooter -r");
  create("/commands/custom/<Primary>Escape", "string", "xfdesktop --menu");
  const std::string before = channel();
  const Outcome bound = shot("--bind-keys", "XFCE");
  ASSERT_EQ(bound.exitCode, 0) << bound.err;
  EXPECT_NE(bound.out.find("/commands/custom/Print: xfce4-screenshooter -> " + program()), std::string::npos) << bound.out;
  EXPECT_EQ(value("/commands/custom/<Primary>Escape"), "xfdesktop --menu");
  ASSERT_EQ(shot("--unbind-keys", "XFCE").exitCode, 0);
  EXPECT_EQ(channel(), before);
}

// --------------------------------------------------------------------------------------------- sway

namespace {

// Needs no bus: what is bound lives in two files under sway's configuration folder, and the tests
// compare their text.
class SwayKeys : public KeySession {
 protected:
  void SetUp() override {
    KeySession::SetUp();
    // Creates the folder but not the config, because each test decides whether there is a plain
    // file, a link or nothing at all.
    fs::create_directories(config().parent_path());
  }
  // This is the config file itself, whereas setup_.config() is the folder that holds the
  // configuration of all programs.
  fs::path config() const { return setup_.config() / "sway/config"; }
  // Lies beside the config, since the include line gives just the file's name and sway resolves it
  // from the config's folder.
  fs::path include() const { return setup_.config() / "sway/pelago-shot-keys"; }

};

}  // namespace

TEST_F(SwayKeys, IncludesAFileOfBindingsAfterTheUsersOwnAndTakesBothAwayAgain) {
  const std::string own = "set $mod Mod4\nbindsym Print exec grim\nbindsym $mod+Return exec foot\n";
  testing_support::writeFile(config(), own);
  const Outcome bound = shot("--bind-keys", "sway");
  ASSERT_EQ(bound.exitCode, 0) << bound.out << bound.err;
  // The line has to come last: in sway a later binding of the same key replaces an earlier one, so
  // the user's "Print exec grim" can stay in the file and still give way.
  EXPECT_EQ(testing_support::readFile(config()), own + "include pelago-shot-keys\n");
  const std::string bindings = testing_support::readFile(include());
  // The --no-warn option keeps sway quiet about a binding that overrides another, as Print does
  // here.
  for (const std::string& line : {"bindsym --no-warn Print exec " + program() + "\n",
                                  "bindsym --no-warn Alt+Print exec " + program() + " --window\n",
                                  "bindsym --no-warn Shift+Print exec " + program() + " --screen\n"}) {
    EXPECT_NE(bindings.find(line), std::string::npos) << bindings;
  }
  EXPECT_NE(bound.out.find("sway takes the keys at its next start"), std::string::npos) << bound.out;

  const Outcome unbound = shot("--unbind-keys", "sway");
  ASSERT_EQ(unbound.exitCode, 0) << unbound.out << unbound.err;
  // The text must match exactly, down to the final line feed, not merely lack the include line.
  EXPECT_EQ(testing_support::readFile(config()), own);
  EXPECT_FALSE(fs::exists(include()));
}

// Dotfile managers link the config into place: the link stays, and what it leads to is edited.
TEST_F(SwayKeys, AConfigLinkedIntoPlaceStaysALink) {
  const fs::path managed = setup_.root() / "dotfiles/sway-config";
  fs::create_directories(managed.parent_path());
  testing_support::writeFile(managed, "bindsym Mod4+Return exec foot\n");
  fs::create_symlink(managed, config());
  ASSERT_EQ(shot("--bind-keys", "sway").exitCode, 0);
  // Writing a new file and renaming it over the config's path would replace the link and leave the
  // managed file unedited; this check and the next would catch that.
  EXPECT_TRUE(fs::is_symlink(config()));
  EXPECT_NE(testing_support::readFile(managed).find("include pelago-shot-keys\n"), std::string::npos);
  ASSERT_EQ(shot("--unbind-keys", "sway").exitCode, 0);
  EXPECT_TRUE(fs::is_symlink(config()));
  EXPECT_EQ(testing_support::readFile(managed), "bindsym Mod4+Return exec foot\n");
}

// Without a config of the user's, sway reads the system's: that is copied into place first (an
// empty config would leave sway without keys), and taken away again.
TEST_F(SwayKeys, WithoutAConfigOfTheUsersTheSystemsIsCopiedAndLaterRemoved) {
  if (!fs::exists("/etc/sway/config")) GTEST_SKIP() << "sway's system config is not installed";
  ASSERT_EQ(shot("--bind-keys", "sway").exitCode, 0);
  // The include line is added to the copy, so the system's own bindings remain in force beside
  // ours.
  EXPECT_EQ(testing_support::readFile(config()), testing_support::readFile("/etc/sway/config") + "include pelago-shot-keys\n");
  ASSERT_EQ(shot("--unbind-keys", "sway").exitCode, 0);
  // Removing just the include line would not do here: the copy would stay behind and hide later
  // changes to the system's config.
  EXPECT_FALSE(fs::exists(config()));
  EXPECT_FALSE(fs::exists(include()));
}

// A step that fails takes back what the run changed before it.
TEST_F(SwayKeys, AFailedStepLeavesNothingChanged) {
  const std::string own = "bindsym Mod4+Return exec foot\n";
  testing_support::writeFile(config(), own);
  // The folder inside keeps the outer one from being empty, so neither a rename over it nor a
  // plain rmdir can clear the way.
  fs::create_directories(include() / "in-the-way");  // a folder where the bindings go
  const Outcome bound = shot("--bind-keys", "sway");
  EXPECT_EQ(bound.exitCode, 1) << bound.out;
  EXPECT_NE(bound.err.find("cannot bind the keys on sway"), std::string::npos) << bound.err;
  EXPECT_EQ(testing_support::readFile(config()), own);
  // A state file left here would make a later --unbind-keys believe that there is something to
  // undo.
  EXPECT_FALSE(fs::exists(stateFile()));
}

// Runs on the bare fixture with no bus started, as the desktop's name alone decides. The exit code
// is 2 here, unlike the 1 for a binding that was tried and failed.
TEST_F(KeySession, ADesktopItDoesNotKnowIsNamedWithTheOnesItKnows) {
  for (const char* option : {"--bind-keys", "--unbind-keys"}) {
    const Outcome outcome = shot(option, "LXQt");
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_NE(outcome.err.find("XDG_CURRENT_DESKTOP is LXQt"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("GNOME"), std::string::npos) << outcome.err;
    EXPECT_EQ(lineCount(outcome.err), 1) << outcome.err;
  }
  EXPECT_FALSE(fs::exists(stateFile()));
}

// -------------------------------------------------------------------------------------- KDE Plasma

// Where kglobalaccel does not run, kglobalshortcutsrc is written (and read back) with KDE's own
// kwriteconfig5 and kreadconfig5; a desktop file in kglobalaccel's folder holds our commands.
// (Where it runs, Sessions.PlasmaBindKeysThroughKGlobalAccel checks the same through it.)
TEST_F(KeySession, KdeWithoutKGlobalAccelWritesItsShortcutsFileAndPutsItBack) {
  for (const char* program : {"kreadconfig5", "kwriteconfig5"}) {
    if (const std::string reason = testing_support::optionalPeerMissing(program, "libkf5config-bin"); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }
  // No bus is started in this test, so kglobalaccel cannot be reached and the file is the only way
  // to the shortcuts.
  const fs::path shortcuts = setup_.config() / "kglobalshortcutsrc";
  // Each value has three fields: the active keys, the default keys and a description. The doubled
  // backslash puts a literal \t into the file, KDE's escape for the tab between several keys, so
  // _launch starts with Print and Meta+P.
  const std::string before =
      "[kwin]\nExpose=Ctrl+F9,Ctrl+F9,Toggle Present Windows (Current desktop)\n\n"
      "[org.kde.spectacle.desktop]\nActiveWindowScreenShot=Meta+Print,Meta+Print,Capture Active Window\n"
      "FullScreenScreenShot=Shift+Print,Shift+Print,Capture Entire Desktop\n_k_friendly_name=Spectacle\n"
      "_launch=Print\\tMeta+P,Print,Spectacle\n";
  testing_support::writeFile(shortcuts, before);
  const auto entry = [&](const std::string& group, const std::string& key) {
    return tool({"kreadconfig5", "--file", shortcuts.string(), "--group", group, "--key", key});
  };
  const Outcome bound = shot("--bind-keys", "KDE");
  ASSERT_EQ(bound.exitCode, 0) << bound.out << bound.err;
  // Only the active field changes: Print leaves "Print, tab, Meta+P" and Meta+P remains, while the
  // default field still says Print.
  EXPECT_EQ(entry("org.kde.spectacle.desktop", "_launch"), "Meta+P,Print,Spectacle") << "Spectacle keeps its other key";
  // Shift+Print was the only active key, so the field becomes "none" rather than empty.
  EXPECT_EQ(entry("org.kde.spectacle.desktop", "FullScreenScreenShot"), "none,Shift+Print,Capture Entire Desktop");
  // Meta+Print is not one of the three keys taken, so a search for the mere word Print would be
  // too broad.
  EXPECT_EQ(entry("org.kde.spectacle.desktop", "ActiveWindowScreenShot"), "Meta+Print,Meta+Print,Capture Active Window");
  EXPECT_EQ(entry("pelago-shot-keys.desktop", "_launch"), "Print,Print,Pelago screenshot of a region");
  EXPECT_EQ(entry("pelago-shot-keys.desktop", "window"), "Alt+Print,Alt+Print,Pelago screenshot of the active window");
  EXPECT_EQ(entry("pelago-shot-keys.desktop", "screen"), "Shift+Print,Shift+Print,Pelago screenshot of the whole screen");
  const std::string desktopFile = testing_support::readFile(setup_.home() / ".local/share/kglobalaccel/pelago-shot-keys.desktop");
  EXPECT_NE(desktopFile.find("\nExec=" + program() + "\n"), std::string::npos) << desktopFile;
  // The match runs across two lines, so it also proves that the shortcut belongs to the --screen
  // action and not to another one.
  EXPECT_NE(desktopFile.find("\nExec=" + program() + " --screen\nX-KDE-Shortcuts=Shift+Print\n"), std::string::npos)
      << desktopFile;

  const Outcome unbound = shot("--unbind-keys", "KDE");
  ASSERT_EQ(unbound.exitCode, 0) << unbound.out << unbound.err;
  // Compares the raw text, so the groups added for our keys must be gone, and the order, blank
  // lines and \t escape must be as they were.
  EXPECT_EQ(testing_support::readFile(shortcuts), before);
  EXPECT_FALSE(fs::exists(setup_.home() / ".local/share/kglobalaccel/pelago-shot-keys.desktop"));
}
