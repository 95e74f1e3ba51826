// SPDX-License-Identifier: GPL-3.0-or-later
// Pelago in German: a user whose locale is German meets the menu in German, and every text the
// application shows has its German translation (lupdate, run over the sources now, finds nothing new
// and nothing unfinished). Log lines stay English.
#include "Pelago/Menu/StatusMenu.h"
#include "Pelago/PelagoApp.h"
#include "Pelago/Translations.h"
#include "SingleInstanceLock/SingleInstanceLock.h"

#include "AppTestSupport.h"
#include "MemoryPasteboard.h"

#include <QAction>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

namespace fs = std::filesystem;
using namespace app_testing;
using testing_support::LogRecorder;
using testing_support::TempDir;

// The locale is read when the application object is made: set it first, as a German session does.
QApplication& germanApplication() {
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "de_DE.UTF-8", 1);
  QApplication& application = testing_support::application();
  pelago::installTranslations();
  return application;
}

TEST(Translations, AGermanSessionGetsTheMenuInGermanAndTheLogInEnglish) {
  germanApplication();
  TempDir root;
  fs::create_directories(root / "Shots");
  LogRecorder log;
  pelago::PelagoApp::Services services;
  services.pasteboard = std::make_shared<pelago::MemoryPasteboard>();
  services.resolveDirectory = [folder = root / "Shots"] { return folder; };
  services.loginItems = std::make_shared<FakeLoginItems>();
  services.bundle = pelago::ApplicationBundle{"/usr/bin/pelago", true};
  const auto controller = pelago::PelagoApp::make(pelago::SingleInstanceLock::acquire(root / "test.lock"), services);
  controller->applicationDidFinishLaunching();

  std::vector<std::string> items;
  for (const QAction* action : controller->menu().actions()) {
    if (!action->isSeparator() && action->isVisible()) items.push_back(action->text().toStdString());
  }
  for (const char* item : {"Ablage öffnen", "Bildschirmfoto-Ordner öffnen", "Beim Anmelden starten", "Ablage leeren",
                           "Beenden"}) {
    EXPECT_NE(std::find(items.begin(), items.end(), item), items.end()) << item;
  }
  EXPECT_TRUE(pumpUntil([&] { return controller->reportItems()[0]->text() == QStringLiteral("Status: Aktiv"); }))
      << controller->reportItems()[0]->text().toStdString();
  EXPECT_EQ(log.count("Launch at Login status: 0 (Launch at Login, enabled: false)"), 1);
  controller->applicationWillTerminate();
}

TEST(Translations, EveryTextTheApplicationShowsHasItsGermanTranslation) {
  const TempDir work;
  const fs::path translation = work / "pelago_de.ts";
  fs::copy_file(fs::path(PELAGO_TRANSLATIONS_DIR) / "pelago_de.ts", translation);
  int status = -1;
  const std::string report = testing_support::runProgram(
      {PELAGO_LUPDATE, "-no-obsolete", "-locations", "none", PELAGO_APPLICATION_SOURCES, "-ts",
       translation.string()},
      &status, 60s);
  ASSERT_EQ(status, 0) << report;
  EXPECT_NE(report.find("(0 new and "), std::string::npos) << "texts without a translation entry:\n" << report;
  const std::string updated = testing_support::readFile(translation);
  EXPECT_EQ(updated.find("type=\"unfinished\""), std::string::npos) << updated;
  EXPECT_EQ(updated.find("type=\"vanished\""), std::string::npos) << updated;
}

}  // namespace
