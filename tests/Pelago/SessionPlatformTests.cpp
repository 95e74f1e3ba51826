#include "Pelago/SessionPlatform.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

namespace {

using testing_support::ScopedEnvironment;
using Value = std::optional<std::string>;

struct PlatformCase {
  const char* name;
  Value platform, waylandDisplay, sessionType, display;
  bool chosen;
  Value platformAfter;
};

class SessionPlatformTest : public testing::TestWithParam<PlatformCase> {};

TEST_P(SessionPlatformTest, RunsThroughXWaylandOnlyWhereItMust) {
  const PlatformCase& session = GetParam();
  ScopedEnvironment platform("QT_QPA_PLATFORM", session.platform);
  ScopedEnvironment wayland("WAYLAND_DISPLAY", session.waylandDisplay);
  ScopedEnvironment type("XDG_SESSION_TYPE", session.sessionType);
  ScopedEnvironment display("DISPLAY", session.display);
  EXPECT_EQ(pelago::preferXWayland(), session.chosen);
  const char* after = std::getenv("QT_QPA_PLATFORM");
  EXPECT_EQ(after != nullptr ? Value(after) : std::nullopt, session.platformAfter);
}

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
