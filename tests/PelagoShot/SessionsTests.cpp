// SPDX-License-Identifier: GPL-3.0-or-later
// pelago-shot in real headless sessions (tests/support/wayland-session), started as from a plain
// shell — no XDG_CURRENT_DESKTOP, no SWAYSOCK — with the real tools: it finds the session from what
// runs there, takes the screenshot with the tool that works there, and never waits on one that
// cannot. GNOME Shell, KWin and mutter are too large for the CI machine's package list: their
// checks skip where they are not installed.
#include "ShotTestSupport.h"

#include "WaylandSuite.h"

#include "CaptureTools.h"

#include <QImageReader>

#include <sys/stat.h>

using namespace shot_testing;

namespace {

// One session: pelago-shot copied where the session's user can run it, a folder that user writes
// the results into, and the session script's run of `script` (bash, with $SHOT and $OUT set).
class SessionRun {
 public:
  SessionRun(const std::string& compositor, const std::string& script, const Environment& environment = {}) {
    fs::permissions(folder_.path(), fs::perms::all);
    fs::create_directory(out());
    fs::permissions(out(), fs::perms::all);
    fs::copy_file(shotProgram(), shot());
    std::vector<std::unique_ptr<testing_support::ScopedEnvironment>> changed;
    changed.push_back(std::make_unique<testing_support::ScopedEnvironment>("SESSION_BIND", folder_.path().string()));
    // The build's cache folder, which the test run sets, is not the session user's to write.
    changed.push_back(std::make_unique<testing_support::ScopedEnvironment>("XDG_CACHE_HOME", std::nullopt));
    for (const auto& [name, value] : environment) {
      changed.push_back(std::make_unique<testing_support::ScopedEnvironment>(name, value));
    }
    const fs::path session = fs::path(std::getenv("PELAGO_SOURCE_DIR")) / "tests/support/wayland-session";
    const std::string prelude = "SHOT='" + shot().string() + "' OUT='" + out().string() + "'\n" +
                                "unset XDG_CURRENT_DESKTOP SWAYSOCK\n"
                                // The results, once the script is done: the shots and whether each is marked.
                                "trap 'for f in ~/Desktop/*.png; do [ -e \"$f\" ] || continue; cp \"$f\" \"$OUT/\"; "
                                "getfattr --only-values -n user.com.apple.metadata:kMDItemIsScreenCapture \"$f\" "
                                ">/dev/null 2>&1 && echo \"marked: ${f##*/}\"; done' EXIT\n";
    output_ = testing_support::runProgram({session.string(), compositor, "--", "bash", "-c", prelude + script},
                                          &exitCode_, 200s);
  }

  int exitCode() const { return exitCode_; }
  const std::string& output() const { return output_; }
  fs::path out() const { return folder_ / "out"; }
  // The shots the session left, by size.
  std::vector<QSize> shotSizes() const {
    std::vector<QSize> sizes;
    for (const auto& entry : fs::directory_iterator(out())) {
      if (entry.path().extension() == ".png") sizes.push_back(QImageReader(QString::fromStdString(entry.path())).size());
    }
    return sizes;
  }
  int markedCount() const {
    int count = 0;
    for (size_t at = output_.find("marked: "); at != std::string::npos; at = output_.find("marked: ", at + 1)) ++count;
    return count;
  }

 private:
  fs::path shot() const { return folder_ / "pelago-shot"; }

  testing_support::TempDir folder_;
  int exitCode_ = -1;
  std::string output_;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(Sessions, SwayScreenAndTheFocusedWindowWithGrimFoundWithoutTheDesktopVariable) {
  if (const std::string reason = testing_support::waylandSessionUnavailable(); !reason.empty()) GTEST_SKIP() << reason;
  for (const char* tool : {"grim", "swaymsg", "xmessage"}) {
    ASSERT_TRUE(testing_support::programExists(tool)) << tool << " belongs to the test packages";
  }
  const SessionRun run("sway",
                       "\"$SHOT\" --help | grep 'In this session'\n"
                       "\"$SHOT\" --screen && echo 'screen: saved'\n"
                       "xmessage -geometry 300x200 pelago &\n"
                       "sock=$(ls $XDG_RUNTIME_DIR/sway-ipc.*.sock)\n"
                       "for i in $(seq 100); do swaymsg -s $sock -t get_tree | grep -q '\"class\": \"Xmessage\"' && break; sleep 0.1; done\n"
                       "swaymsg -s $sock -t get_tree > \"$OUT/tree.json\"\n"
                       "\"$SHOT\" --window && echo 'window: saved'\n");
  ASSERT_EQ(run.exitCode(), 0) << run.output();
  EXPECT_TRUE(contains(run.output(), "In this session (Wayland, sway) it would try, for a region: grim with slurp"))
      << run.output();
  EXPECT_TRUE(contains(run.output(), "screen: saved")) << run.output();
  ASSERT_TRUE(contains(run.output(), "window: saved")) << run.output();
  EXPECT_EQ(run.markedCount(), 2) << run.output();

  // The window's shot is the focused window's rectangle of sway's tree.
  const auto rectangle = pelago::shot::focusedSwayWindow(testing_support::readFile(run.out() / "tree.json"));
  ASSERT_TRUE(rectangle.has_value());
  const std::string size = rectangle->substr(rectangle->find(' ') + 1);
  const QSize window(std::stoi(size), std::stoi(size.substr(size.find('x') + 1)));
  auto sizes = run.shotSizes();
  std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() * a.height() < b.width() * b.height(); });
  EXPECT_EQ(sizes, (std::vector<QSize>{window, QSize(1440, 900)})) << *rectangle;
}

TEST(Sessions, GnomeShellItsOwnToolThenThePortal) {
  if (const std::string reason = testing_support::waylandSessionUnavailable(); !reason.empty()) GTEST_SKIP() << reason;
  for (const auto& [program, package] : {std::pair{"gnome-shell", "gnome-shell"}, {"gnome-screenshot", "gnome-screenshot"},
                                         {"/usr/libexec/xdg-desktop-portal-gnome", "xdg-desktop-portal-gnome"}}) {
    if (const std::string reason = testing_support::optionalPeerMissing(program, package); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }
  // The portal asks once whether a program may take screenshots without a selection; the permission
  // store answers for a user who allowed it. Without gnome-screenshot on PATH the portal's turn comes.
  const SessionRun run(
      "gnome-shell",
      "for i in $(seq 100); do busctl --user list 2>/dev/null | grep -q org.gnome.Shell.Screenshot && break; sleep 0.2; done\n"
      "dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XAUTHORITY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE\n"
      "XDG_CURRENT_DESKTOP= \"$SHOT\" --screen && echo 'shell: saved'\n"
      "busctl --user call org.freedesktop.impl.portal.PermissionStore /org/freedesktop/impl/portal/PermissionStore "
      "org.freedesktop.impl.portal.PermissionStore SetPermission sbssas screenshot true screenshot '' 1 yes\n"
      "mkdir -p \"$OUT/bin\"; PATH=\"$OUT/bin\" \"$SHOT\" --screen && echo 'portal: saved'\n"
      "ls ~/Pictures 2>/dev/null | sed 's/^/left: /'\n",
      {{"SESSION_DESKTOP", "GNOME"}});
  ASSERT_EQ(run.exitCode(), 0) << run.output();
  EXPECT_TRUE(contains(run.output(), "shell: saved")) << run.output();
  EXPECT_TRUE(contains(run.output(), "portal: saved")) << run.output();
  EXPECT_FALSE(contains(run.output(), "left: ")) << "the portal's file was copied, not moved: " << run.output();
  EXPECT_EQ(run.markedCount(), 2) << run.output();
  EXPECT_EQ(run.shotSizes(), (std::vector<QSize>{QSize(1440, 900), QSize(1440, 900)}));
}

TEST(Sessions, KWinSpectacle) {
  if (const std::string reason = testing_support::waylandSessionUnavailable(); !reason.empty()) GTEST_SKIP() << reason;
  for (const auto& [program, package] : {std::pair{"kwin_wayland", "kwin-wayland"}, {"spectacle", "kde-spectacle"}}) {
    if (const std::string reason = testing_support::optionalPeerMissing(program, package); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }
  const SessionRun run("kwin",
                       "for i in $(seq 100); do busctl --user list 2>/dev/null | grep -q org.kde.KWin && break; sleep 0.2; done\n"
                       "\"$SHOT\" --screen && echo 'screen: saved'\n");
  ASSERT_EQ(run.exitCode(), 0) << run.output();
  EXPECT_TRUE(contains(run.output(), "screen: saved")) << run.output();
  EXPECT_EQ(run.markedCount(), 1) << run.output();
  EXPECT_EQ(run.shotSizes(), std::vector<QSize>{QSize(1440, 900)});
}

// Bare mutter has neither the Shell's screenshot service nor wlr-screencopy: gnome-screenshot (which
// would hang there) and grim (which would fail) are never started, and pelago-shot says so at once.
TEST(Sessions, BareMutterStartsNoToolThatCannotWork) {
  if (const std::string reason = testing_support::waylandSessionUnavailable(); !reason.empty()) GTEST_SKIP() << reason;
  if (const std::string reason = testing_support::optionalPeerMissing("mutter", "mutter"); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  // Tools that record being started, first on PATH.
  const SessionRun run("mutter",
                       "mkdir -p \"$OUT/bin\"\n"
                       "for t in gnome-screenshot grim slurp spectacle; do printf '#!/bin/sh\\necho started $0\\nexec sleep 30\\n' "
                       "> \"$OUT/bin/$t\"; chmod +x \"$OUT/bin/$t\"; done\n"
                       "sleep 1\n"
                       "PATH=\"$OUT/bin:$PATH\" \"$SHOT\" --window; echo \"window: $?\"\n");
  ASSERT_EQ(run.exitCode(), 0) << run.output();
  EXPECT_FALSE(contains(run.output(), "started")) << run.output();
  EXPECT_TRUE(contains(run.output(), "window: 1") || contains(run.output(), "window: 2")) << run.output();
  EXPECT_TRUE(run.shotSizes().empty());
}

// --bind-keys in a real sway: sway's own config (the session's, reached through ~/.sway as a user's
// linked config would be) includes the bindings, and swaymsg reload takes them without an error.
TEST(Sessions, SwayBindKeysReloadsTheConfigWithTheBindings) {
  if (const std::string reason = testing_support::waylandSessionUnavailable(); !reason.empty()) GTEST_SKIP() << reason;
  const SessionRun run("sway",
                       "ln -s sway.conf \"$SESSION_DIR/config\"; ln -s \"$SESSION_DIR\" ~/.sway\n"
                       "cp \"$SESSION_DIR/sway.conf\" \"$OUT/before\"\n"
                       "\"$SHOT\" --bind-keys; echo \"bind: $?\"\n"
                       "sock=$(ls $XDG_RUNTIME_DIR/sway-ipc.*.sock)\n"
                       "swaymsg -s $sock -t get_config | grep -q 'include pelago-shot-keys' && echo 'loaded: include'\n"
                       "grep -iE 'error.*(pelago|line)' \"$SESSION_DIR/compositor.log\" | sed 's/^/sway: /'\n"
                       "\"$SHOT\" --unbind-keys; echo \"unbind: $?\"\n"
                       "cmp -s \"$SESSION_DIR/sway.conf\" \"$OUT/before\" && echo 'config: as before'\n"
                       "if ls \"$SESSION_DIR\" | grep -q pelago-shot-keys; then echo 'include file: left'; fi\n");
  ASSERT_EQ(run.exitCode(), 0) << run.output();
  EXPECT_TRUE(contains(run.output(), "bind: 0\n")) << run.output();
  EXPECT_TRUE(contains(run.output(), "sway has reloaded its config.")) << run.output();
  EXPECT_TRUE(contains(run.output(), "loaded: include")) << run.output();
  EXPECT_FALSE(contains(run.output(), "sway: ")) << run.output();
  EXPECT_TRUE(contains(run.output(), "unbind: 0\n")) << run.output();
  EXPECT_TRUE(contains(run.output(), "config: as before")) << run.output();
  EXPECT_FALSE(contains(run.output(), "include file: left")) << run.output();
}

// --bind-keys under Plasma, where kglobalaccel runs inside KWin: it takes Print keys from Spectacle
// and gives them to ours, and invoking our Shift+Print shortcut runs pelago-shot --screen, which
// saves a marked screenshot. --unbind-keys gives Spectacle its keys back.
TEST(Sessions, PlasmaBindKeysThroughKGlobalAccel) {
  if (const std::string reason = testing_support::waylandSessionUnavailable(); !reason.empty()) GTEST_SKIP() << reason;
  for (const auto& [program, package] : {std::pair{"plasmashell", "plasma-workspace"}, {"spectacle", "kde-spectacle"}}) {
    if (const std::string reason = testing_support::optionalPeerMissing(program, package); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }
  const std::string shortcut = "gdbus call --session -d org.kde.kglobalaccel -o /kglobalaccel -m org.kde.KGlobalAccel.shortcut ";
  const SessionRun run(
      "plasma",
      "for i in $(seq 100); do busctl --user list 2>/dev/null | grep -q org.kde.kglobalaccel && break; sleep 0.2; done\n"
      "\"$SHOT\" --bind-keys; echo \"bind: $?\"\n"
      "echo \"ours: $(" + shortcut + "\"['pelago-shot-keys.desktop','screen','','']\")\"\n"
      "echo \"spectacle: $(" + shortcut + "\"['org.kde.spectacle.desktop','_launch','','']\")\"\n"
      "gdbus call --session -d org.kde.kglobalaccel -o /component/pelago_shot_keys_desktop "
      "-m org.kde.kglobalaccel.Component.invokeShortcut screen\n"
      "for i in $(seq 100); do ls ~/Desktop/*.png >/dev/null 2>&1 && break; sleep 0.2; done; sleep 1\n"
      "\"$SHOT\" --unbind-keys; echo \"unbind: $?\"\n"
      "echo \"spectacle after: $(" + shortcut + "\"['org.kde.spectacle.desktop','_launch','','']\")\"\n"
      "echo \"ours after: $(" + shortcut + "\"['pelago-shot-keys.desktop','screen','','']\")\"\n");
  ASSERT_EQ(run.exitCode(), 0) << run.output();
  EXPECT_TRUE(contains(run.output(), "bind: 0\n")) << run.output();
  EXPECT_TRUE(contains(run.output(), "ours: ([50331657],)")) << "Shift+Print: " << run.output();
  EXPECT_TRUE(contains(run.output(), "spectacle: (@ai [],)")) << run.output();
  EXPECT_EQ(run.markedCount(), 1) << run.output();
  EXPECT_TRUE(contains(run.output(), "unbind: 0\n")) << run.output();
  EXPECT_TRUE(contains(run.output(), "spectacle after: ([16777225],)")) << "Print: " << run.output();
  EXPECT_TRUE(contains(run.output(), "ours after: (@ai [],)")) << run.output();
}

// --bind-keys in the real GNOME Shell, found without XDG_CURRENT_DESKTOP: dconf, through gsettings on
// the session's bus, holds the freed Shell keys and the custom keybindings, and --unbind-keys leaves
// their folders of dconf as they were.
TEST(Sessions, GnomeShellBindKeysInTheSessionsDconf) {
  if (const std::string reason = testing_support::waylandSessionUnavailable(); !reason.empty()) GTEST_SKIP() << reason;
  if (const std::string reason = testing_support::optionalPeerMissing("gnome-shell", "gnome-shell"); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  if (!fs::exists("/usr/share/glib-2.0/schemas/org.gnome.settings-daemon.plugins.media-keys.gschema.xml")) {
    GTEST_SKIP() << "optional peer gnome-settings-daemon-common is not installed";
  }
  const SessionRun run(
      "gnome-shell",
      "for i in $(seq 100); do busctl --user list 2>/dev/null | grep -q org.gnome.Shell && break; sleep 0.2; done\n"
      // The Shell writes settings of its own at its first start: only the folders of the keys count.
      "ours() { dconf dump /org/gnome/shell/keybindings/; dconf dump /org/gnome/settings-daemon/; }\n"
      "ours > \"$OUT/before\"\n"
      "\"$SHOT\" --bind-keys; echo \"bind: $?\"\n"
      "echo \"ui: $(gsettings get org.gnome.shell.keybindings show-screenshot-ui)\"\n"
      "echo \"list: $(gsettings get org.gnome.settings-daemon.plugins.media-keys custom-keybindings)\"\n"
      "echo \"binding: $(dconf read /org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/pelago-shot-screen/binding)\"\n"
      "\"$SHOT\" --unbind-keys; echo \"unbind: $?\"\n"
      "ours | diff \"$OUT/before\" - && echo 'dconf: as before'\n"
      "true\n");
  ASSERT_EQ(run.exitCode(), 0) << run.output();
  EXPECT_TRUE(contains(run.output(), "on GNOME:")) << run.output();
  EXPECT_TRUE(contains(run.output(), "bind: 0\n")) << run.output();
  EXPECT_TRUE(contains(run.output(), "ui: @as []\n")) << run.output();
  EXPECT_TRUE(contains(run.output(), "custom-keybindings/pelago-shot-screen/']\n")) << run.output();
  EXPECT_TRUE(contains(run.output(), "binding: '<Shift>Print'\n")) << run.output();
  EXPECT_TRUE(contains(run.output(), "unbind: 0\n")) << run.output();
  EXPECT_TRUE(contains(run.output(), "dconf: as before")) << run.output();
}
