// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Platform/Clipboard/SessionPlatform.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

namespace {

using testing_support::ScopedEnvironment;
using Value = std::optional<std::string>;

struct PlatformCase {
  const char* name;
  // An empty optional is a variable that is not set, which differs from one set to an empty
  // string: EmptyChoiceIsNoChoice starts from "" and still ends at "xcb".
  Value platform, waylandDisplay, sessionType, display;
  bool chosen;
  Value platformAfter;
};

class SessionPlatformTest : public testing::TestWithParam<PlatformCase> {};

TEST_P(SessionPlatformTest, RunsThroughXWaylandOnlyWhereItMust) {
  const PlatformCase& session = GetParam();
  // All four variables are fixed for each case, so the session that runs the tests cannot sway the
  // result. The guards stay in scope past the read of QT_QPA_PLATFORM below.
  ScopedEnvironment platform("QT_QPA_PLATFORM", session.platform);
  ScopedEnvironment wayland("WAYLAND_DISPLAY", session.waylandDisplay);
  ScopedEnvironment type("XDG_SESSION_TYPE", session.sessionType);
  ScopedEnvironment display("DISPLAY", session.display);
  EXPECT_EQ(pelago::preferXWayland(), session.chosen);
  const char* after = std::getenv("QT_QPA_PLATFORM");
  // A std::string must not be built from a null pointer, so an unset variable becomes nullopt.
  // That also lets NoXDisplay and X11Session check that the variable stays unset and not merely
  // empty.
  EXPECT_EQ(after != nullptr ? Value(after) : std::nullopt, session.platformAfter);
}

// Either Wayland sign is enough: WaylandSessionType has no WAYLAND_DISPLAY and still gets "xcb".
// Without DISPLAY, as in NoXDisplay, the answer is false.
INSTANTIATE_TEST_SUITE_P(
    Sessions, SessionPlatformTest,
    testing::Values(PlatformCase{"WaylandWithXDisplay", {}, "wayland-0", {}, ":0", true, "xcb"},
                    PlatformCase{"WaylandSessionType", {}, {}, "wayland", ":0", true, "xcb"},
                    PlatformCase{"EmptyChoiceIsNoChoice", "", "wayland-0", "wayland", ":0", true, "xcb"},
                    PlatformCase{"UsersChoiceStays", "wayland", "wayland-0", "wayland", ":0", false, "wayland"},
                    PlatformCase{"NoXDisplay", {}, "wayland-0", "wayland", {}, false, {}},
                    PlatformCase{"X11Session", {}, {}, "x11", ":0", false, {}}),
    testing_support::CaseName());

}  // namespace

namespace {

using pelago::ClipboardRoute;

struct RouteCase {
  const char* name;
  bool waylandSession, offersDataControl, runsOnXcb;
  ClipboardRoute route;
};

class ClipboardRouteTest : public testing::TestWithParam<RouteCase> {};

TEST_P(ClipboardRouteTest, PrefersDataControlThenXWayland) {
  const RouteCase& session = GetParam();
  EXPECT_EQ(pelago::clipboardRoute(session.waylandSession, session.offersDataControl, session.runsOnXcb), session.route);
}

// With data control on Wayland, runsOnXcb makes no difference. Without it, true gives xwayland and
// false gives none.
INSTANTIATE_TEST_SUITE_P(
    Sessions, ClipboardRouteTest,
    testing::Values(RouteCase{"X11Session", false, false, true, ClipboardRoute::x11},
                    RouteCase{"DataControlWithXWayland", true, true, true, ClipboardRoute::dataControl},
                    RouteCase{"DataControlOnQtsWaylandPlatform", true, true, false, ClipboardRoute::dataControl},
                    RouteCase{"XWaylandWithoutDataControl", true, false, true, ClipboardRoute::xwayland},
                    RouteCase{"NeitherDataControlNorXcb", true, false, false, ClipboardRoute::none}),
    testing_support::CaseName());

}  // namespace
