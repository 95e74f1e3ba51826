// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Login/LaunchAtLogin.h"
#include "Pelago/Login/LoginMenuState.h"

#include "AppTestSupport.h"

#include <QAction>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using app_testing::FakeLoginItems;
using testing_support::LogRecorder;
using pelago::ApplicationBundle;
using pelago::LaunchAtLogin;
using pelago::LoginItemStatus;
using pelago::LoginMenuState;

// Checks how a login item's status turns into menu state, log lines and requests, with a fake
// service in place of the desktop. Tests set the fake's status, failure or settings name, then
// call refresh(), setEnabled() or toggle() or trigger an item, and compare the items, the recorded
// requests and the log. The fake announces no change by itself, so a new status shows only after a
// refresh or a request. LoginMenuState is tested alone first, and the LaunchAtLogin tests build on
// its titles.
const ApplicationBundle installed{"/opt/pelago/bin/pelago", true};
// Expected while approval is pending and the service can name a settings program; without one the
// tooltip ends differently.
const QString approvalTooltip = QStringLiteral(
    "Turned off in the desktop's startup settings. Click to cancel registration, or turn it on in Startup "
    "Applications.");

struct MenuStateCase {
  const char* name;
  // A plain int, so that a row can hold 7, a value that stands for no known status.
  int status;
  // Compared as UTF-8, because some titles hold a dash outside ASCII.
  const char* title;
  bool checked;
  bool available;
  bool needsApproval;
};

class LoginMenuStateTest : public testing::TestWithParam<MenuStateCase> {};

TEST_P(LoginMenuStateTest, MapsTheStatus) {
  const MenuStateCase& expected = GetParam();
  const LoginMenuState state(static_cast<LoginItemStatus>(expected.status));
  EXPECT_EQ(state.title, QString::fromUtf8(expected.title));
  EXPECT_EQ(state.checked, expected.checked);
  EXPECT_EQ(state.available, expected.available);
  EXPECT_EQ(state.needsApproval, expected.needsApproval);
}

// Only status 1 is checked: a pending approval is registered but does not start the program, so it
// shows unchecked and can still be clicked. The unknown 7 gives the same state as -1, disabled and
// not offering a retry.
INSTANTIATE_TEST_SUITE_P(
    Statuses, LoginMenuStateTest,
    testing::Values(MenuStateCase{"NotRegistered", 0, "Launch at Login", false, true, false},
                    MenuStateCase{"Enabled", 1, "Launch at Login", true, true, false},
                    MenuStateCase{"RequiresApproval", 2, "Launch at Login \u2014 Approval Required", false, true, true},
                    MenuStateCase{"NotFound", 3, "Launch at Login \u2014 Retry Registration", false, true, false},
                    MenuStateCase{"Unreadable", -1, "Launch at Login \u2014 Unavailable", false, false, false},
                    MenuStateCase{"UnknownValue", 7, "Launch at Login \u2014 Unavailable", false, false, false}),
    testing_support::CaseName());

class LaunchAtLoginTest : public testing::Test {
 protected:
  // The application object has to exist before a test makes the LaunchAtLogin and its actions.
  LaunchAtLoginTest() { testing_support::application(); }

  std::unique_ptr<LaunchAtLogin> make(LoginItemStatus status, const ApplicationBundle& bundle = installed) {
    // Set before construction, because the constructor reads the status and logs it.
    service_->current = status;
    return std::make_unique<LaunchAtLogin>(service_, bundle);
  }

  // Shared with the LaunchAtLogin under test, so a test can change the status or read the requests
  // while it is in use.
  std::shared_ptr<FakeLoginItems> service_ = std::make_shared<FakeLoginItems>();
  // Exists before make() runs, so the status line from construction is recorded too.
  LogRecorder log_;
};

TEST_F(LaunchAtLoginTest, LogsAStatusOnceUntilItChanges) {
  auto login = make(LoginItemStatus::notRegistered);
  login->refresh();
  login->refresh();
  // Construction and two refreshes saw the same status 0 and left a single line.
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"Launch at Login status: 0 (Launch at Login, enabled: false)"});

  service_->current = LoginItemStatus::requiresApproval;
  login->refresh();
  login->refresh();
  EXPECT_EQ(log_.lines().back(), "Launch at Login status: 2 (Launch at Login \u2014 Approval Required, enabled: false)");
  // The total since construction: the second refresh with status 2 added nothing.
  EXPECT_EQ(log_.lines().size(), 2u);
}

TEST_F(LaunchAtLoginTest, ItemsFollowTheStatus) {
  auto login = make(LoginItemStatus::enabled);
  EXPECT_EQ(login->item().text(), "Launch at Login");
  EXPECT_TRUE(login->item().isCheckable());
  EXPECT_TRUE(login->item().isChecked());
  EXPECT_TRUE(login->item().isEnabled());
  // QAction returns its text as the tooltip when none is set, so both results mean that there is
  // none.
  EXPECT_TRUE(login->item().toolTip().isEmpty() || login->item().toolTip() == login->item().text());
  EXPECT_FALSE(login->approvalItem().isVisible());

  service_->current = LoginItemStatus::requiresApproval;
  login->refresh();
  // The item keeps its short text whatever the status; the longer title of LoginMenuState appears
  // in the log, and the second item tells the user what to do.
  EXPECT_EQ(login->item().text(), "Launch at Login");
  EXPECT_FALSE(login->item().isChecked());
  EXPECT_EQ(login->item().toolTip(), approvalTooltip);
  EXPECT_TRUE(login->approvalItem().isVisible());
  // Named after what it opens.
  EXPECT_EQ(login->approvalItem().text(), "Turn On in Startup Applications\u2026");
  EXPECT_TRUE(login->approvalItem().isEnabled());

  service_->current = LoginItemStatus::unavailable;
  login->refresh();
  EXPECT_EQ(login->item().text(), "Launch at Login");
  // When the status cannot be read, neither direction makes sense, so the item is disabled rather
  // than shown as off.
  EXPECT_FALSE(login->item().isEnabled());
  EXPECT_FALSE(login->approvalItem().isVisible());
  EXPECT_EQ(log_.lines().back(), "Launch at Login status: -1 (Launch at Login \u2014 Unavailable, enabled: false)");
}

struct ToggleCase {
  const char* name;
  LoginItemStatus before;
  // The word FakeLoginItems records for the call it received.
  const char* request;
  const char* requestLine;
};

class LaunchAtLoginToggleTest : public LaunchAtLoginTest, public testing::WithParamInterface<ToggleCase> {};

TEST_P(LaunchAtLoginToggleTest, ChoosesTheRequestFromTheStatus) {
  auto login = make(GetParam().before);
  // Removes the status line from construction, so that lines[0] belongs to the click.
  log_.clear();
  login->item().trigger();
  // Compared as a whole list: one click makes one request.
  EXPECT_EQ(service_->requests, std::vector<std::string>{GetParam().request});
  const std::vector<std::string> lines = log_.lines();
  // Fatal, because the next checks index the list. There may be more lines, since a changed status
  // is logged after the request.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Launch at Login: menu action");
  EXPECT_EQ(lines[1], GetParam().requestLine);
  // A checkable QAction flips its own mark when triggered. With approval pending, the click turns
  // the mark on while the request leaves the item unregistered, so the mark has to be set again
  // from the new status.
  EXPECT_EQ(login->item().isChecked(), service_->current == LoginItemStatus::enabled);
}

// The status decides, not the check mark: 1 and 2 are both registered, so a click cancels, while 0
// and 3 register. A pending item is unchecked and is still unregistered by a click. Only the
// registration line names the executable.
INSTANTIATE_TEST_SUITE_P(
    Statuses, LaunchAtLoginToggleTest,
    testing::Values(
        ToggleCase{"NotRegisteredRegisters", LoginItemStatus::notRegistered, "register",
                   "Launch at Login: requesting registration for /opt/pelago/bin/pelago; prior status 0"},
        ToggleCase{"EnabledUnregisters", LoginItemStatus::enabled, "unregister",
                   "Launch at Login: requesting unregistration; prior status 1"},
        ToggleCase{"PendingApprovalUnregisters", LoginItemStatus::requiresApproval, "unregister",
                   "Launch at Login: requesting unregistration; prior status 2"},
        ToggleCase{"NotFoundRegistersAgain", LoginItemStatus::notFound, "register",
                   "Launch at Login: requesting registration for /opt/pelago/bin/pelago; prior status 3"}),
    testing_support::CaseName());

struct NeedlessCase {
  const char* name;
  LoginItemStatus status;
  // The argument of setEnabled(); in each row it asks for what the status already amounts to.
  bool enable;
};

class LaunchAtLoginNeedlessTest : public LaunchAtLoginTest, public testing::WithParamInterface<NeedlessCase> {};

// No request and no request line, but the earlier failure is cleared and the items refreshed.
TEST_P(LaunchAtLoginNeedlessTest, MakesNoRequestButRefreshes) {
  // Enabling from notFound makes a real request, which fails and leaves its message in the tooltip
  // for the second call to clear.
  auto login = make(LoginItemStatus::notFound);
  service_->failure = pelago::Error::posix(EACCES, "{}");
  login->setEnabled(true);
  ASSERT_FALSE(login->item().toolTip().isEmpty());
  // From here the fake would succeed, and its requests and the log are emptied, so what the checks
  // below find comes from the second call alone.
  service_->failure.reset();
  service_->requests.clear();
  service_->current = GetParam().status;
  log_.clear();

  login->setEnabled(GetParam().enable);
  EXPECT_TRUE(service_->requests.empty());
  EXPECT_TRUE(log_.startingWith("Launch at Login: requesting").empty());
  EXPECT_EQ(login->item().isChecked(), GetParam().status == LoginItemStatus::enabled);
  // The system's text for EACCES, left by the first call; it has to go even though no new request
  // was made.
  EXPECT_NE(login->item().toolTip(), "Permission denied");
}

// A pending approval counts as registered, so enabling it asks for nothing. Disabling it is no row
// here, because that does make a request.
INSTANTIATE_TEST_SUITE_P(Statuses, LaunchAtLoginNeedlessTest,
                         testing::Values(NeedlessCase{"EnableWhileEnabled", LoginItemStatus::enabled, true},
                                         NeedlessCase{"EnableWhilePending", LoginItemStatus::requiresApproval, true},
                                         NeedlessCase{"DisableWhileNotRegistered", LoginItemStatus::notRegistered, false}),
                         testing_support::CaseName());

TEST_F(LaunchAtLoginTest, AFailureIsLoggedAndShownUntilTheNextRequest) {
  auto login = make(LoginItemStatus::requiresApproval);
  service_->failure = pelago::Error(pelago::Error::Domain::posix, EACCES, "Cannot remove the entry: Permission denied",
                                    "{operation: remove, path: /x/pelago.desktop, errno: 13}");
  log_.clear();
  login->setEnabled(false);
  // Only the last line is compared, since the request line comes before it. The failure line
  // carries the error's domain, code and details, while its description goes to the tooltip.
  EXPECT_EQ(log_.lines().back(),
            "Launch at Login failed: domain=POSIX code=13 details={operation: remove, path: /x/pelago.desktop, "
            "errno: 13}, bundle=/opt/pelago/bin/pelago");
  // The failure wins over the pending approval's tooltip, and survives refreshes.
  EXPECT_EQ(login->item().toolTip(), "Cannot remove the entry: Permission denied");
  // The status is still pending after the failed removal, so this refresh would bring back the
  // approval tooltip if the failure were not kept.
  login->refresh();
  EXPECT_EQ(login->item().toolTip(), "Cannot remove the entry: Permission denied");
  EXPECT_TRUE(login->approvalItem().isVisible());

  service_->failure.reset();
  // The same request again, now successful: it replaces the kept failure, and the status it leaves
  // hides the approval item.
  login->setEnabled(false);
  EXPECT_EQ(service_->current, LoginItemStatus::notRegistered);
  EXPECT_NE(login->item().toolTip(), "Cannot remove the entry: Permission denied");
  EXPECT_FALSE(login->approvalItem().isVisible());
}

TEST_F(LaunchAtLoginTest, ABuildTreeRunOffersNothing) {
  auto login = make(LoginItemStatus::enabled, ApplicationBundle{"/src/build/Pelago/Pelago/pelago", false});
  // The service says enabled, but a program that is not installed never asks it, so the item below
  // stays unchecked.
  EXPECT_EQ(service_->statusReads, 0);
  EXPECT_FALSE(login->item().isEnabled());
  EXPECT_FALSE(login->item().isChecked());
  EXPECT_EQ(login->item().toolTip(), "Launch at Login requires an installed Pelago.");
  EXPECT_FALSE(login->approvalItem().isVisible());

  login->toggle();
  // Called directly, past the disabled item, to show that the refusal lies in the method and not
  // only in the menu.
  login->setEnabled(true);
  // The log was not cleared, so this also shows that construction wrote no status line. The one
  // line comes from toggle(), which logs the click before it gives up.
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"Launch at Login: menu action"});
  EXPECT_TRUE(service_->requests.empty());
  EXPECT_FALSE(login->item().isChecked());
}

// Nothing on this desktop opens the startup settings: the item says so and cannot be chosen, and the
// tooltip names the way that is left.
TEST_F(LaunchAtLoginTest, WithoutStartupSettingsTheApprovalItemSaysSo) {
  // Reset before construction, so that the items are first built without a settings name.
  service_->settings.reset();
  auto login = make(LoginItemStatus::requiresApproval);
  EXPECT_TRUE(login->approvalItem().isVisible());
  EXPECT_EQ(login->approvalItem().text(), "No Startup Settings Found");
  EXPECT_FALSE(login->approvalItem().isEnabled());
  // The second click works because the first leaves the item unregistered, and registering from
  // there writes it as turned on.
  EXPECT_EQ(login->item().toolTip(),
            "Turned off in the desktop's startup settings. Click to cancel registration; a second click registers it "
            "turned on.");

  // The status stays the same, so the new title shows that a refresh asks for the settings name
  // again even when nothing else has changed.
  service_->settings = QStringLiteral("Session and Startup");
  login->refresh();
  EXPECT_EQ(login->approvalItem().text(), "Turn On in Session and Startup\u2026");
  EXPECT_TRUE(login->approvalItem().isEnabled());
}

TEST_F(LaunchAtLoginTest, TheApprovalItemOpensTheSettings) {
  auto login = make(LoginItemStatus::requiresApproval);
  login->approvalItem().trigger();
  // Opening the settings is the only request; the registration itself is left as it was.
  EXPECT_EQ(service_->requests, std::vector<std::string>{"settings"});
}

}  // namespace
