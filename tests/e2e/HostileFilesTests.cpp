// SPDX-License-Identifier: GPL-3.0-or-later
// The running program meets hostile files: named pipes where the screenshot key file and the
// autostart entry belong (a plain read of either would wait for ever for a writer, before any line,
// with the instance lock held and termination signals unanswered), and damaged screenshots, for
// which the image libraries print on standard error unless the program keeps it for its own lines.
#include "E2eSupport.h"
#include "TestPictures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace e2e;

TEST(HostileSettingsTest, PipesForTheKeyFileAndTheAutostartEntryHoldNeitherStartUpNorQuit) {
  Session session;
  if (!session.available()) GTEST_SKIP() << "needs Xvfb and trayer";
  ASSERT_TRUE(fs::exists(pelagoBinary())) << pelagoBinary();
  const fs::path config = session.home() / ".config";
  fs::create_directories(config / "autostart");
  for (const fs::path& pipe : {config / "com.apple.screencapture.conf", config / "autostart" / "pelago.desktop"}) {
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << pipe;
  }

  auto pelago = session.start();
  ASSERT_TRUE(pelago->waitForOutput("Waiting for screenshots...\n")) << pelago->output() << pelago->errors();
  EXPECT_EQ(pelago->occurrences("Watching: " + session.desktop().string() + "\n"), 1) << "the key file is no setting";
  testing_support::writeScreenshot(session.desktop() / "Shot.png", testing_support::pngOf({64, 40}, Qt::darkCyan).toStdString());
  EXPECT_TRUE(pelago->waitForOutput("Copied: Shot.png")) << pelago->output();

  pelago->signal(SIGTERM);
  EXPECT_EQ(pelago->waitForExit(5s), 0) << pelago->output();
  EXPECT_EQ(pelago->errors(), "");
}

TEST(HostileScreenshotsTest, DamagedScreenshotsAreOneLineEachAndStandardErrorStaysEmpty) {
  Session session;
  if (!session.available()) GTEST_SKIP() << "needs Xvfb and trayer";
  ASSERT_TRUE(fs::exists(pelagoBinary())) << pelagoBinary();
  auto pelago = session.start();
  ASSERT_TRUE(pelago->waitForOutput("Waiting for screenshots...\n")) << pelago->output() << pelago->errors();

  const QImage picture = testing_support::filledImage({64, 40}, Qt::darkCyan);
  const QByteArray png = testing_support::encodedImage(picture, "png");
  const QByteArray tiff = testing_support::encodedImage(picture, "tiff");
  // Recognised by their content: libpng and libtiff meet them, in the copy and in the menu's measurement.
  testing_support::saveScreenshot(session.desktop() / "Cut.png", png.left(png.size() / 2).toStdString());
  ASSERT_TRUE(pelago->waitForOutput("Error copying Cut.png: Cannot decode image\n")) << pelago->output();
  testing_support::saveScreenshot(session.desktop() / "CutTiff.png", tiff.left(tiff.size() / 2).toStdString());
  ASSERT_TRUE(pelago->waitForOutput("Error copying CutTiff.png: Cannot decode image\n")) << pelago->output();
  testing_support::saveScreenshot(session.desktop() / "Good.png", png.toStdString());
  EXPECT_TRUE(pelago->waitForOutput("Copied: Good.png")) << pelago->output();

  pelago->signal(SIGTERM);
  EXPECT_EQ(pelago->waitForExit(5s), 0) << pelago->output();
  EXPECT_EQ(pelago->errors(), "");
}

}  // namespace
