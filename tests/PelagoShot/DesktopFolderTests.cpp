// SPDX-License-Identifier: GPL-3.0-or-later
// Without a key file pelago-shot saves into the desktop's Desktop folder, as Pelago watches it.
#include "ShotTestSupport.h"

using namespace shot_testing;

// The expected folder comes from XDG_DESKTOP_DIR in user-dirs.dirs, with $HOME replaced by the
// test's home: "$HOME/Schreibtisch" becomes home()/Schreibtisch. XDG_PICTURES_DIR is there too, so
// picking the wrong entry would be noticed.
TEST(DesktopFolder, WithoutAKeyFileTheShotGoesToTheDesktopsOwnDesktopFolder) {
  ShotSetup setup;
  fs::remove(setup.config() / "com.apple.screencapture.conf");
  testing_support::writeFile(setup.config() / "user-dirs.dirs",
                             "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  setup.setShots(setup.home() / "Schreibtisch");
  setup.addFake("maim");
  const Outcome outcome = setup.shoot({"--screen"}, setup.session());
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  const auto names = entriesOf(setup.shots());
  // This has to be an ASSERT: the lines below dereference names.begin(), which an empty listing
  // does not allow.
  ASSERT_EQ(names.size(), 1u) << testing::PrintToString(names);
  EXPECT_EQ(outcome.out, (setup.shots() / *names.begin()).string() + "\n");
  EXPECT_TRUE(isMarked(setup.shots() / *names.begin()));
  EXPECT_FALSE(fs::exists(setup.home() / "Desktop")) << "~/Desktop is not made when the desktop names another";
}
