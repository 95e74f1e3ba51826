// SPDX-License-Identifier: GPL-3.0-or-later
// The application in one process on a real X server with a real XEmbed tray (trayer) and the real
// clipboard: what a capture does to the menu, the Bin and the clipboard, and where a click on the
// icon opens the menu.
#include "Dispatch/MainQueue.h"
#include "Pelago/GuiWakeUp.h"
#include "Pelago/PelagoApp.h"
#include "Pelago/Menu/StatusMenu.h"
#include "PelagoBin/PelagoBin.h"
#include "PelagoCore/Platform/Clipboard/QtPasteboard.h"
#include "PelagoPanel/PelagoMenuMetricsView.h"

#include "AppTestSupport.h"
#include "TestPictures.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include "Pelago/Tray/StatusItem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_testing::pumpUntil;
using testing_support::TempDir;

// A private X server with trayer on it, for the whole suite; the QApplication of the suite runs on it.
class Desktop : public testing::Environment {
 public:
  void SetUp() override {
    if (!testing_support::programExists("Xvfb") || !testing_support::programExists("trayer")) return;
    server_ = std::make_unique<testing_support::XvfbServer>();
    if (!server_->available()) return;
    tray_ = std::make_unique<testing_support::TrayPanel>();
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    testing_support::application();
    wakeUp_ = std::make_unique<pelago::GuiWakeUp>([] { Dispatch::MainQueue::drain(); });
    Dispatch::MainQueue::setWakeUp(wakeUp_->signaller());
    pasteboard_ = std::make_shared<pelago::QtPasteboard>();
  }

  void TearDown() override { tray_.reset(); }

  static bool available() { return pasteboard_ != nullptr; }
  static std::shared_ptr<pelago::QtPasteboard> pasteboard() { return pasteboard_; }

 private:
  std::unique_ptr<testing_support::XvfbServer> server_;
  std::unique_ptr<testing_support::TrayPanel> tray_;
  std::unique_ptr<pelago::GuiWakeUp> wakeUp_;
  // Like the program's clipboard, it lives until the process ends.
  static inline std::shared_ptr<pelago::QtPasteboard> pasteboard_;
};

[[maybe_unused]] testing::Environment* const desktop = testing::AddGlobalTestEnvironment(new Desktop);

class SystemTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!Desktop::available()) GTEST_SKIP() << "needs Xvfb and trayer";
    fs::create_directories(folder_);
    pelago::PelagoApp::Services services;
    services.pasteboard = Desktop::pasteboard();
    services.resolveDirectory = [folder = folder_] { return folder; };
    services.loginItems = std::make_shared<app_testing::FakeLoginItems>();
    services.bundle = pelago::ApplicationBundle{"/usr/bin/pelago", true};
    controller_ = pelago::PelagoApp::make(pelago::SingleInstanceLock::acquire(root_ / "test.lock"), std::move(services));
    controller_->applicationDidFinishLaunching();
    // The tray lays its icons out again after an icon comes or goes: wait until ours stays put.
    QRect last;
    int steady = 0;
    ASSERT_TRUE(pumpUntil(
        [&] {
          const QRect now = controller_->statusItem().geometry();
          steady = now.isValid() && now == last ? steady + 1 : 0;
          last = now;
          return steady >= 20;
        },
        10s))
        << "the icon was not embedded in the tray";
  }

  void TearDown() override {
    if (controller_) controller_->menu().hide();
    controller_.reset();
  }

  TempDir root_;
  const fs::path folder_ = root_ / "Desktop";
  std::shared_ptr<pelago::PelagoApp> controller_;
};

TEST_F(SystemTest, ACaptureReachesTheClipboardTheMenuAndTheBin) {
  pelago::PelagoApp& app = *controller_;
  const fs::path shot = folder_ / "Screenshot 2026-01-01 at 10.00.00.png";
  const QByteArray bytes = testing_support::pngOf({320, 200}, Qt::darkMagenta);
  testing_support::writeScreenshot(shot, bytes.toStdString());

  ASSERT_TRUE(pumpUntil([&] { return !app.bin().references().urls().empty(); }, 10s));
  ASSERT_TRUE(pumpUntil([&] { return app.menuSnapshot() && app.menuSnapshot()->folder.count == 1; }, 10s));
  ASSERT_TRUE(pumpUntil([&] { return app.reportItems()[2]->text().endsWith(" px"); }, 5s));

  EXPECT_EQ(app.reportItems()[0]->text(), "Status: Active");
  EXPECT_TRUE(app.reportItems()[1]->text().startsWith("Archive: 1 screenshot - ")) << app.reportItems()[1]->text().toStdString();
  EXPECT_TRUE(app.reportItems()[2]->text().startsWith("Clipboard item: ")) << app.reportItems()[2]->text().toStdString();
  EXPECT_TRUE(app.reportItems()[2]->text().endsWith("320 x 200 px")) << app.reportItems()[2]->text().toStdString();
  EXPECT_EQ(app.metricsView().preview().fileURL(), shot);
  EXPECT_FALSE(app.metricsView().preview().image().isNull());
  EXPECT_EQ(app.bin().references().urls(), std::vector<fs::path>{shot});

  const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(clipboard, nullptr);
  EXPECT_EQ(clipboard->data(QStringLiteral("image/png")), bytes);
  ASSERT_EQ(clipboard->urls().size(), 1);
  EXPECT_EQ(clipboard->urls().front().toLocalFile().toStdString(), shot.string());
}

TEST_F(SystemTest, AClickOnTheIconOpensTheMenuBesideIt) {
  pelago::PelagoApp& app = *controller_;
  const QRect icon = app.statusItem().geometry();
  const QPoint centre = icon.center();
  int status = -1;
  testing_support::runProgram({"xdotool", "mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"},
                              &status);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(pumpUntil([&] { return app.menu().isVisible(); }, 5s));
  // The tray sits at the top of the screen: the menu opens right below the icon.
  EXPECT_EQ(app.menu().geometry().top(), icon.bottom() + 1);
  EXPECT_LE(app.menu().geometry().right(), app.statusItemScreen()->geometry().right());
}

}  // namespace
