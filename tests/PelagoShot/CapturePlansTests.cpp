// SPDX-License-Identifier: GPL-3.0-or-later
// Which tools pelago-shot tries in which session, as a table over what a session is made of (its
// display server, the compositor's globals, the bus's names, the desktop variable) and what is
// installed; and sway's focused window read from its tree.
#include "CaptureTools.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace {

namespace fs = std::filesystem;
using pelago::DisplayServer;
using pelago::SessionFacts;
using pelago::shot::CaptureMode;
using pelago::shot::CapturePlan;
using Names = std::set<std::string, std::less<>>;

// One plan as words: the helper's arguments, then "->", then the capture's (answer "A"), or "portal"
// with "interactive" when the portal selects.
std::vector<std::string> wordsOf(const CapturePlan& plan) {
  // A portal plan returns before the capture call below, so its words come from the two flags
  // alone. The interactive flag stays visible, which lets a row tell "portal" for a whole screen
  // from "portal interactive" for a region or window.
  if (plan.portal) return {plan.interactive ? "portal interactive" : "portal"};
  std::vector<std::string> words;
  if (plan.query) {
    words = plan.query->command.arguments;
    words.emplace_back("->");
  }
  // "A" takes the place of what the helper would print. For sway's region the words come out as
  // slurp, ->, grim, -g, A, OUT, which shows where the answer lands. A plan without a helper is
  // handed the same "A" and must leave it out, as in grim, OUT.
  const auto capture = plan.capture("A").arguments;
  words.insert(words.end(), capture.begin(), capture.end());
  return words;
}

// Rows are filled by position, so the order of the fields is the order of the columns in the
// table. The three name sets share one type: swapping two of them in a row still compiles but
// describes a different session.
struct PlanCase {
  const char* name;
  DisplayServer server;
  std::vector<std::string> currentDesktops;
  Names globals, busNames, activatable;
  std::string swaySocket;
  CaptureMode mode;
  std::vector<std::string> installed;
  // In the order they are to be tried; empty when nothing can work in the session.
  std::vector<std::vector<std::string>> plans;
};

// GoogleTest finds this through argument-dependent lookup and prints a row's name in place of its
// raw bytes. It has to stay in the namespace of PlanCase to be found.
void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

// Holds the helpers slurp, swaymsg and xdotool too. In a row that installs all of these, a tool
// absent from the plans was left out because of the session, not because it was not found.
const std::vector<std::string> everyTool{"grim",  "slurp", "swaymsg", "gnome-screenshot", "spectacle",
                                         "maim",  "scrot", "import",  "xdotool"};
const Names wlroots{"wl_compositor", "zwlr_screencopy_manager_v1", "zwlr_layer_shell_v1"};
const Names shell{"org.gnome.Shell", "org.gnome.Shell.Screenshot"};
// Rows pass this as an activatable name, not as one already on the bus, so a portal that has yet
// to be started must count as well. On X11 it adds no plan even when present.
const Names portal{"org.freedesktop.portal.Desktop"};

class CapturePlans : public testing::TestWithParam<PlanCase> {};

TEST_P(CapturePlans, AreTheToolsThatCanWorkInTheSessionInTheirOrder) {
  const PlanCase& c = GetParam();
  testing_support::TempDir tools;
  // The scripts are not run by this test: a file of the right name with its executable bit set is
  // enough to look installed.
  for (const std::string& tool : c.installed) {
    testing_support::writeFile(tools / tool, "#!/bin/sh\n");
    fs::permissions(tools / tool, fs::perms::owner_all);
  }
  // PATH names only the temporary folder, so tools installed on the machine cannot add plans to a
  // row. It has to be set before capturePlans looks for programs.
  testing_support::ScopedEnvironment path("PATH", tools.path().string());
  SessionFacts session;
  session.server = c.server;
  session.currentDesktops = c.currentDesktops;
  session.waylandGlobals = c.globals;
  session.busNames = c.busNames;
  session.activatableBusNames = c.activatable;
  session.swaySocket = c.swaySocket;

  std::vector<std::vector<std::string>> plans;
  for (const CapturePlan& plan : pelago::shot::capturePlans(session, c.mode, "OUT")) {
    plans.push_back(wordsOf(plan));
    // The words above carry only the tool's name, so the resolved program is checked separately:
    // it must be the full path of the fake in the temporary folder. A portal plan runs no program
    // and is skipped.
    if (!plan.portal) {
      EXPECT_EQ(plan.capture("A").program, tools / plan.tool) << plan.tool;
    }
  }
  // Compares order and length as well as content, so an extra fallback or two swapped tools fail
  // the row.
  EXPECT_EQ(plans, c.plans);
}

// Each row changes what decides a plan. For a window on X11, maim needs a window id from xdotool:
// with both installed the plan is xdotool getactivewindow, then maim -i with the answer. Without
// xdotool, maim and import drop out although installed, and scrot --focused is all that remains.
INSTANTIATE_TEST_SUITE_P(
    Sessions, CapturePlans,
    testing::Values(
        // GNOME Shell started without XDG_CURRENT_DESKTOP: its bus names tell, and grim (no
        // wlr-screencopy in mutter) is never tried.
        PlanCase{"GnomeShellFromItsBusName", DisplayServer::wayland, {}, {"wl_compositor", "gtk_shell1"}, shell, {}, "",
                 CaptureMode::region, everyTool, {{"gnome-screenshot", "--area", "--file", "OUT"}}},
        PlanCase{"GnomeShellThenItsPortal", DisplayServer::wayland, {"GNOME"}, {"gtk_shell1"}, shell, portal, "",
                 CaptureMode::window, everyTool,
                 {{"gnome-screenshot", "--window", "--file", "OUT"}, {"portal interactive"}}},
        // Bare mutter has no screenshot service: gnome-screenshot would wait there for ever.
        PlanCase{"BareMutterHasNothing", DisplayServer::wayland, {}, {"gtk_shell1"}, {"org.gnome.Mutter.DisplayConfig"}, {},
                 "", CaptureMode::screen, everyTool, {}},
        PlanCase{"BareMutterWithAPortal", DisplayServer::wayland, {}, {"gtk_shell1"}, {}, portal, "",
                 CaptureMode::screen, everyTool, {{"portal"}}},
        PlanCase{"KWinFromItsBusName", DisplayServer::wayland, {}, {"wl_compositor", "zwlr_layer_shell_v1"},
                 {"org.kde.KWin"}, {}, "", CaptureMode::screen, everyTool,
                 {{"spectacle", "--background", "--nonotify", "--fullscreen", "--output", "OUT"}}},
        PlanCase{"KdeOwnToolBeforeGrim", DisplayServer::wayland, {"KDE"}, wlroots, {"org.kde.KWin"}, {}, "",
                 CaptureMode::region, everyTool,
                 {{"spectacle", "--background", "--nonotify", "--region", "--output", "OUT"},
                  {"slurp", "->", "grim", "-g", "A", "OUT"}}},
        PlanCase{"SwayRegion", DisplayServer::wayland, {}, wlroots, {}, portal, "/run/sway.sock", CaptureMode::region, everyTool,
                 {{"slurp", "->", "grim", "-g", "A", "OUT"}, {"portal interactive"}}},
        PlanCase{"SwayWindowFromItsTree", DisplayServer::wayland, {"sway"}, wlroots, {}, {}, "/run/sway.sock", CaptureMode::window,
                 everyTool, {{"swaymsg", "-s", "/run/sway.sock", "-t", "get_tree", "->", "grim", "-g", "A", "OUT"}}},
        PlanCase{"SwayScreen", DisplayServer::wayland, {}, wlroots, {}, {}, "/run/sway.sock", CaptureMode::screen, everyTool,
                 {{"grim", "OUT"}}},
        PlanCase{"OtherWlrootsHasNoWindow", DisplayServer::wayland, {"Hyprland"}, wlroots, {}, {}, "",
                 CaptureMode::window, everyTool, {}},
        PlanCase{"RegionNeedsSlurpInstalled", DisplayServer::wayland, {}, wlroots, {}, portal, "/run/sway.sock", CaptureMode::region,
                 {"grim"}, {{"portal interactive"}}},
        // slurp draws its selection on a layer-shell surface.
        PlanCase{"RegionNeedsLayerShell", DisplayServer::wayland, {}, {"zwlr_screencopy_manager_v1"}, {}, {}, "",
                 CaptureMode::region, everyTool, {}},
        PlanCase{"X11InItsOrder", DisplayServer::x11, {}, {}, {}, portal, "", CaptureMode::screen, everyTool,
                 {{"maim", "OUT"}, {"scrot", "OUT"}, {"gnome-screenshot", "--file", "OUT"},
                  {"spectacle", "--background", "--nonotify", "--fullscreen", "--output", "OUT"},
                  {"import", "-silent", "-window", "root", "OUT"}}},
        PlanCase{"X11WindowWithoutXdotool", DisplayServer::x11, {}, {}, {}, {}, "", CaptureMode::window,
                 {"maim", "scrot", "import"}, {{"scrot", "--focused", "OUT"}}},
        PlanCase{"X11WindowWithXdotool", DisplayServer::x11, {}, {}, {}, {}, "", CaptureMode::window,
                 {"maim", "xdotool"}, {{"xdotool", "getactivewindow", "->", "maim", "-i", "A", "OUT"}}}),
    testing_support::CaseName());

// PATH is left as it is here, so the expected reasons must not depend on what the machine has
// installed. The first session is Wayland with no globals and no bus names, where each tool's
// missing need is looked for separately, in no fixed order.
TEST(CapturePlans, SayWhatEachToolNeedsWhereNoneCanWork) {
  SessionFacts mutter;
  mutter.server = DisplayServer::wayland;
  const std::string reason = pelago::shot::noToolReason(mutter, CaptureMode::window);
  for (const char* named : {"gnome-screenshot needs GNOME Shell", "spectacle needs KWin", "grim needs wlr-screencopy",
                            "xdg-desktop-portal"}) {
    EXPECT_NE(reason.find(named), std::string::npos) << reason;
  }
  // With the wlroots globals present the session itself would do, so the reason changes from what
  // the compositor lacks to which programs were looked for. This text is compared whole.
  SessionFacts sway = mutter;
  sway.waylandGlobals = wlroots;
  EXPECT_EQ(pelago::shot::noToolReason(sway, CaptureMode::region), "no screenshot tool found; looked for grim with slurp");
}

TEST(SwayTree, TheFocusedWindowIsFoundTiledOrFloating) {
  // Two windows share the screen side by side and only the right one has the focus. Taking the
  // first window would give "0,23 720x877", and taking the root's rectangle "0,0 1440x900". The
  // result has the "x,y WIDTHxHEIGHT" form that grim takes after -g.
  const std::string tiled = R"({"type":"root","focused":false,"rect":{"x":0,"y":0,"width":1440,"height":900},"nodes":[
    {"type":"output","focused":false,"nodes":[{"type":"workspace","focused":false,"nodes":[
      {"type":"con","focused":false,"rect":{"x":0,"y":23,"width":720,"height":877},"nodes":[]},
      {"type":"con","focused":true,"rect":{"x":720,"y":23,"width":720,"height":877},"nodes":[]}],
      "floating_nodes":[]}]}]})";
  EXPECT_EQ(pelago::shot::focusedSwayWindow(tiled), "720,23 720x877");
  // The window hangs under floating_nodes while nodes is empty, so a search through nodes alone
  // would miss it. The levels above it have no "focused" or "rect" key, and a missing key must not
  // stop the search.
  const std::string floating = R"({"type":"root","nodes":[{"type":"output","nodes":[{"type":"workspace","nodes":[],
    "floating_nodes":[{"type":"floating_con","focused":true,"rect":{"x":100,"y":120,"width":300,"height":200}}]}]}]})";
  EXPECT_EQ(pelago::shot::focusedSwayWindow(floating), "100,120 300x200");
  // An empty workspace has the focus: there is no window to take.
  const std::string workspace = R"({"type":"root","nodes":[{"type":"output","nodes":[
    {"type":"workspace","focused":true,"rect":{"x":0,"y":0,"width":1440,"height":900},"nodes":[]}]}]})";
  // The focused workspace has a rectangle of its own, so going by focus alone would answer "0,0
  // 1440x900" and shoot the whole screen as if it were a window.
  EXPECT_EQ(pelago::shot::focusedSwayWindow(workspace), std::nullopt);
  EXPECT_EQ(pelago::shot::focusedSwayWindow("not json"), std::nullopt);
  // Valid JSON, but the top level is an array instead of a node. Like text that does not parse, it
  // gives no window rather than an exception.
  EXPECT_EQ(pelago::shot::focusedSwayWindow(R"([{"focused":true}])"), std::nullopt);
}

}  // namespace
