// SPDX-License-Identifier: GPL-3.0-or-later
// Programs Pelago starts for the user, with the built program: a folder opener that prints and fails
// (xdg-open without a handler for folders) gives the log's line, and none of its output reaches
// Pelago's standard output or error. The menu is driven from the keyboard, which passes over the
// metrics view.
#include "E2eSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace e2e;

TEST(OpenerTest, AFailingFolderOpenerIsLoggedAndItsOutputGoesNowhere) {
  Session session;
  if (!session.available()) GTEST_SKIP() << "needs Xvfb and trayer";
  ASSERT_TRUE(fs::exists(pelagoBinary())) << pelagoBinary();
  testing_support::TempDir bin;
  const fs::path opener = bin / "xdg-open";
  std::string script = "#!/bin/sh\n";
  for (int i = 1; i <= 17; ++i) script += "echo \"xdg-open: no method available for opening '$1' (" + std::to_string(i) + ")\" >&2\n";
  script += "echo 'opener output'\nexit 3\n";
  testing_support::writeFile(opener, script);
  fs::permissions(opener, fs::perms::owner_all);

  Environment environment = session.environment();
  const char* path = std::getenv("PATH");
  environment["PATH"] = bin.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  Process pelago({pelagoBinary().string()}, environment);
  ASSERT_TRUE(pelago.waitForOutput("Waiting for screenshots...\n")) << pelago.output() << pelago.errors();
  const std::optional<WindowGeometry> icon = session.trayIcon();
  ASSERT_TRUE(icon) << "the icon is not embedded in the tray";
  ASSERT_TRUE(Session::run({"xdotool", "mousemove", std::to_string(icon->x + icon->width / 2),
                            std::to_string(icon->y + icon->height / 2), "click", "1"}));
  ASSERT_TRUE(testing_support::waitUntil([&] { return session.visibleWindow(200).has_value(); }, 10s));
  // Expand Bin, then Open Screenshot Folder: the report lines cannot be chosen and the view is passed over.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(Session::run({"xdotool", "key", "Down", "Down", "Return"}));

  EXPECT_TRUE(pelago.waitForOutput("Error opening screenshot folder: " + session.desktop().string() + "\n"))
      << pelago.output();
  pelago.signal(SIGTERM);
  EXPECT_EQ(pelago.waitForExit(10s), 0);
  EXPECT_EQ(pelago.output().find("opener output"), std::string::npos) << pelago.output();
  EXPECT_EQ(pelago.errors(), "");
}

}  // namespace
