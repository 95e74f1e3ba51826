// The running program meets settings files that are no files: named pipes where the screenshot key
// file and the autostart entry belong. A plain read of either would wait for ever for a writer,
// before any line, with the instance lock held and termination signals unanswered.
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

}  // namespace
