// SPDX-License-Identifier: GPL-3.0-or-later
// The menu's clipboard line against other programs on a real X server (a private Xvfb; xclip as the
// clipboard's owner): the line describes their images and follows each new copy while the menu is
// open, a stopped owner never holds up the menu, and reading for the line never disturbs another
// program's paste.
#include "Pelago/PelagoApp.h"
#include "Pelago/Menu/StatusMenu.h"
#include "PelagoCore/Platform/Clipboard/QtPasteboard.h"

#include "AppTestSupport.h"
#include "TestPictures.h"

#include <QAction>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_testing::pumpUntil;
using testing_support::ForeignClipboardOwner;
using testing_support::TempDir;

// The suite's application on a private X server, with the program's clipboard.
class Display : public testing::Environment {
 public:
  void SetUp() override {
    if (!testing_support::programExists("xclip")) return;
    server_ = std::make_unique<testing_support::XvfbServer>();
    if (!server_->available()) return;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    testing_support::application();
    pasteboard_ = std::make_shared<pelago::QtPasteboard>();
  }

  static std::shared_ptr<pelago::QtPasteboard> pasteboard() { return pasteboard_; }

 private:
  std::unique_ptr<testing_support::XvfbServer> server_;
  // Lives until the process ends, as the application does.
  static inline std::shared_ptr<pelago::QtPasteboard> pasteboard_;
};

[[maybe_unused]] testing::Environment* const display = testing::AddGlobalTestEnvironment(new Display);

class ClipboardLineTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!Display::pasteboard()) GTEST_SKIP() << "needs Xvfb and xclip";
    fs::create_directories(root_ / "Desktop");
    pelago::PelagoApp::Services services;
    services.pasteboard = Display::pasteboard();
    services.resolveDirectory = [folder = root_ / "Desktop"] { return folder; };
    services.loginItems = std::make_shared<app_testing::FakeLoginItems>();
    services.bundle = pelago::ApplicationBundle{"/usr/bin/pelago", true};
    controller_ = pelago::PelagoApp::make(pelago::SingleInstanceLock::acquire(root_ / "test.lock"), std::move(services));
    controller_->applicationDidFinishLaunching();
  }

  void TearDown() override {
    if (controller_) controller_->menu().hide();
    controller_.reset();
  }

  // Another program copies `bytes` as a PNG.
  std::unique_ptr<ForeignClipboardOwner> copyElsewhere(const QByteArray& bytes) {
    const fs::path file = root_ / ("copy" + std::to_string(++copies_) + ".png");
    testing_support::writeFile(file, bytes.toStdString());
    auto owner = std::make_unique<ForeignClipboardOwner>(file, "image/png");
    EXPECT_TRUE(owner->ready());
    return owner;
  }

  QString line() const { return controller_->reportItems()[2]->text(); }
  void openMenu() {
    controller_->menu().popUpAt(QRect());
    EXPECT_TRUE(pumpUntil([&] { return controller_->menu().isVisible(); }));
  }
  bool lineBecomes(const QString& expected) {
    return pumpUntil([&] { return line() == expected; }, 10s);
  }

  TempDir root_;
  std::shared_ptr<pelago::PelagoApp> controller_;
  int copies_ = 0;
};

// `image` as a PNG, padded with bytes the header's reader never reaches to `length` bytes.
QByteArray paddedPNG(QSize size, qsizetype length) {
  QByteArray bytes = testing_support::pngOf(size, Qt::darkCyan);
  bytes.resize(length, '\0');
  return bytes;
}

TEST_F(ClipboardLineTest, DescribesAnotherProgramsImageAndFollowsEachNewCopy) {
  const auto first = copyElsewhere(paddedPNG({1920, 1080}, 1'234'567));
  openMenu();
  EXPECT_TRUE(lineBecomes("Clipboard item: 1.2 MB - 1920 x 1080 px")) << line().toStdString();

  // Large enough for an incremental transfer.
  const auto second = copyElsewhere(paddedPNG({3000, 2000}, 20'000'000));
  EXPECT_TRUE(lineBecomes("Clipboard item: 20.0 MB - 3000 x 2000 px")) << line().toStdString();
}

TEST_F(ClipboardLineTest, AStoppedOwnerNeverHoldsUpTheMenu) {
  const auto first = copyElsewhere(paddedPNG({640, 480}, 5'000));
  openMenu();
  ASSERT_TRUE(lineBecomes("Clipboard item: 5 KB - 640 x 480 px")) << line().toStdString();
  controller_->menu().hide();

  // A new owner stops before the clipboard report has read what it holds: the GUI thread learns of
  // the change only when it next serves its events.
  const auto stopped = copyElsewhere(paddedPNG({800, 600}, 7'000));
  stopped->stop();
  pelago::PelagoApp& app = *controller_;
  app.menu().popUpAt(QRect());
  EXPECT_TRUE(pumpUntil([&] { return app.menu().isVisible(); }));
  // The line stays as it was until the read gives up, and says "None" then.
  EXPECT_TRUE(line() == "Clipboard item: 5 KB - 640 x 480 px" || line() == "Clipboard item: None")
      << line().toStdString();
  EXPECT_TRUE(lineBecomes("Clipboard item: None")) << line().toStdString();
  app.menu().hide();

  // The owner after it is described again.
  const auto next = copyElsewhere(paddedPNG({320, 200}, 3'000));
  openMenu();
  EXPECT_TRUE(lineBecomes("Clipboard item: 3 KB - 320 x 200 px")) << line().toStdString();
}

// xclip serves one requestor at a time: a request that reaches it during another program's paste
// cuts that paste off or leaves it hanging. Another program pastes a screenshot-sized PNG again and
// again from the moment it was copied, while the menu opens and closes: every paste comes whole, and
// the line describes the picture once the pastes are over.
TEST_F(ClipboardLineTest, OtherProgramsPastesStayWholeWhileTheMenuOpensAndCloses) {
  const QByteArray picture = paddedPNG({1000, 800}, 2'000'000);  // handed over incrementally
  const auto owner = copyElsewhere(picture);
  constexpr int pastes = 50;
  std::atomic<int> whole = 0;
  std::atomic<bool> done = false;
  std::vector<std::string> broken;  // the pasting thread's until it is joined
  std::thread pasting([&] {
    for (int i = 0; i < pastes; ++i) {
      int status = -1;
      const std::string pasted =
          testing_support::runProgram({"xclip", "-selection", "clipboard", "-target", "image/png", "-out"}, &status, 10s);
      if (status == 0 && pasted == picture.toStdString()) {
        ++whole;
      } else {
        broken.push_back("paste " + std::to_string(i) + ": status " + std::to_string(status) + ", " +
                         std::to_string(pasted.size()) + " bytes");
      }
    }
    done = true;
  });
  pelago::PelagoApp& app = *controller_;
  while (!done) {
    app.menu().popUpAt(QRect());
    app_testing::pumpFor(120ms);
    app.menu().hide();
    app_testing::pumpFor(30ms);
  }
  pasting.join();
  EXPECT_EQ(whole, pastes);
  for (const std::string& paste : broken) ADD_FAILURE() << paste;

  openMenu();
  EXPECT_TRUE(lineBecomes("Clipboard item: 2.0 MB - 1000 x 800 px")) << line().toStdString();
}

}  // namespace
