// SPDX-License-Identifier: GPL-3.0-or-later
// The one rule for which session this is: the display server from the environment, the desktop from
// XDG_CURRENT_DESKTOP or, without it, from what runs.
#include "PelagoCore/Platform/Session/DesktopSession.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using pelago::Desktop;
using pelago::DisplayServer;
using testing_support::ScopedEnvironment;
using Value = std::optional<std::string>;

// One environment and the session it must give. An empty optional stands for a variable that is
// absent, "" for one that is present but empty. The rows below fill the fields by position, and
// five neighbours share one type, so a changed order would still compile and feed values to the
// wrong variables.
struct EnvironmentCase {
  const char* name;
  Value waylandDisplay, sessionType, display, currentDesktop, swaySocket;
  DisplayServer server;
  Desktop desktop;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type. Without it, a failure would print the raw bytes of the struct.
void PrintTo(const EnvironmentCase& c, std::ostream* out) { *out << c.name; }

class SessionFromEnvironment : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(SessionFromEnvironment, NamesTheDisplayServerAndTheDesktop) {
  const EnvironmentCase& c = GetParam();
  // All five variables come from the case, absent ones too, so that the session in which the tests
  // run does not decide the result. The objects are named so that they last until the end of the
  // test.
  ScopedEnvironment wayland("WAYLAND_DISPLAY", c.waylandDisplay);
  ScopedEnvironment type("XDG_SESSION_TYPE", c.sessionType);
  ScopedEnvironment display("DISPLAY", c.display);
  ScopedEnvironment desktop("XDG_CURRENT_DESKTOP", c.currentDesktop);
  ScopedEnvironment sway("SWAYSOCK", c.swaySocket);
  // The display server can be asked for alone or with the other facts; both ways must agree.
  EXPECT_EQ(pelago::displayServer(), c.server);
  const pelago::SessionFacts facts = pelago::sessionFromEnvironment();
  EXPECT_EQ(facts.server, c.server);
  EXPECT_EQ(facts.desktop(), c.desktop);
}

// Worked example: in "Unity:KDE:GNOME" the first entry matches no known desktop and is passed
// over, and KDE stands before GNOME, so the result is kde.
INSTANTIATE_TEST_SUITE_P(
    Sessions, SessionFromEnvironment,
    testing::Values(
        EnvironmentCase{"WaylandBeatsX", "wayland-1", {}, ":0", "GNOME", {}, DisplayServer::wayland, Desktop::gnome},
        EnvironmentCase{"WaylandByType", {}, "wayland", ":0", "ubuntu:GNOME", {}, DisplayServer::wayland, Desktop::gnome},
        EnvironmentCase{"EmptyIsUnset", "", "x11", ":0", "", {}, DisplayServer::x11, Desktop::other},
        EnvironmentCase{"NoDisplayAtAll", {}, {}, {}, {}, {}, DisplayServer::none, Desktop::other},
        EnvironmentCase{"KdeInAnyCase", "wl", {}, {}, "kde", {}, DisplayServer::wayland, Desktop::kde},
        EnvironmentCase{"XfceOnX", {}, {}, ":1", "XFCE", {}, DisplayServer::x11, Desktop::xfce},
        EnvironmentCase{"FirstKnownEntryWins", "wl", {}, {}, "Unity:KDE:GNOME", {}, DisplayServer::wayland, Desktop::kde},
        EnvironmentCase{"SwayBySocket", "wayland-1", {}, {}, {}, "/run/sway.sock", DisplayServer::wayland, Desktop::sway},
        // The variable speaks for the session: a sway socket left in the environment does not overrule it.
        EnvironmentCase{"NamedDesktopBeatsSocket", "wl", {}, {}, "Hyprland", "/run/sway.sock", DisplayServer::wayland,
                        Desktop::other}),
    testing_support::CaseName());

struct FactsCase {
  const char* name;
  // Already split into entries, unlike the colon-separated text in EnvironmentCase.
  std::vector<std::string> currentDesktops;
  std::set<std::string, std::less<>> busNames;
  std::string swaySocket;
  Desktop desktop;
};

void PrintTo(const FactsCase& c, std::ostream* out) { *out << c.name; }

class DesktopFromWhatRuns : public testing::TestWithParam<FactsCase> {};

// Fills the facts by hand, so neither the environment nor a running bus matters and only the
// choice made by desktop() is tested.
TEST_P(DesktopFromWhatRuns, WithoutTheVariableTheBusAndTheSocketTell) {
  const FactsCase& c = GetParam();
  pelago::SessionFacts facts;
  facts.server = DisplayServer::wayland;
  facts.currentDesktops = c.currentDesktops;
  facts.busNames = c.busNames;
  facts.swaySocket = c.swaySocket;
  EXPECT_EQ(facts.desktop(), c.desktop);
}

// BareMutter shows that a bus name starting with org.gnome is not enough for gnome. In
// VariableFirst the entry "sway" wins although org.gnome.Shell is on the bus.
INSTANTIATE_TEST_SUITE_P(
    Sessions, DesktopFromWhatRuns,
    testing::Values(FactsCase{"GnomeShell", {}, {"org.gnome.Shell", "org.gnome.Shell.Screenshot"}, "", Desktop::gnome},
                    FactsCase{"KWin", {}, {"org.kde.KWin", "org.kde.kglobalaccel"}, "", Desktop::kde},
                    FactsCase{"XfceSession", {}, {"org.xfce.SessionManager"}, "", Desktop::xfce},
                    FactsCase{"Sway", {}, {"org.freedesktop.Notifications"}, "/run/user/1000/sway-ipc.1000.42.sock", Desktop::sway},
                    FactsCase{"BareMutter", {}, {"org.gnome.Mutter.DisplayConfig"}, "", Desktop::other},
                    FactsCase{"VariableFirst", {"sway"}, {"org.gnome.Shell"}, "", Desktop::sway}),
    testing_support::CaseName());

}  // namespace
