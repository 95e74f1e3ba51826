// SPDX-License-Identifier: GPL-3.0-or-later
// What a user meets on a machine that lacks part of an installation: a Qt plug-in that is not
// installed is named with its package, and the README's CMake commands configure without GoogleTest.
// The plug-ins are taken away with a qt.conf beside a copy of the program, which points Qt's plug-in
// folder at one that holds only what the case leaves in.
#include "E2eSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace e2e;
using testing_support::TempDir;

const fs::path qtPlugins = "/usr/lib/x86_64-linux-gnu/qt6/plugins";

// A copy of pelago whose Qt finds only `kept` (paths below Qt's plug-in folder, e.g.
// "platforms/libqoffscreen.so") and, with `keepImageFormatsBut`, every image plug-in but that one.
class PluginFolder {
 public:
  PluginFolder(const std::vector<std::string>& kept, const std::optional<std::string>& keepImageFormatsBut) {
    fs::create_directories(folder_ / "plugins" / "platforms");
    fs::create_directories(folder_ / "plugins" / "imageformats");
    for (const std::string& plugin : kept) fs::create_symlink(qtPlugins / plugin, folder_ / "plugins" / plugin);
    if (keepImageFormatsBut) {
      for (const auto& entry : fs::directory_iterator(qtPlugins / "imageformats")) {
        if (entry.path().filename().string().find(*keepImageFormatsBut) != std::string::npos) continue;
        fs::create_symlink(entry.path(), folder_ / "plugins" / "imageformats" / entry.path().filename());
      }
    }
    fs::copy_file(pelagoBinary(), program());
    testing_support::writeFile(folder_ / "qt.conf", "[Paths]\nPlugins=" + (folder_ / "plugins").string() + "\n");
  }

  fs::path program() const { return folder_ / "pelago"; }
  const TempDir& runtime() const { return runtime_; }

 private:
  TempDir folder_;
  TempDir runtime_;
};

TEST(MissingPluginTest, AMissingPlatformPlugInIsNamedWithItsPackageAndStatusOne) {
  if (!fs::exists(qtPlugins / "platforms")) GTEST_SKIP() << "needs Qt's plug-ins in " << qtPlugins;
  const PluginFolder plugins({}, std::nullopt);
  Process pelago({plugins.program().string()}, {{"XDG_RUNTIME_DIR", plugins.runtime().path().string()},
                                                {"DISPLAY", std::nullopt},
                                                {"WAYLAND_DISPLAY", "wayland-1"},
                                                {"QT_QPA_PLATFORM", std::nullopt},
                                                {"QT_PLUGIN_PATH", std::nullopt},
                                                {"QT_QPA_PLATFORM_PLUGIN_PATH", std::nullopt},
                                                {"PELAGO_QT_MESSAGES", std::nullopt}});
  EXPECT_EQ(pelago.waitForExit(10s), 1);
  EXPECT_EQ(pelago.errors(),
            "Pelago error: Qt's wayland platform plug-in is not installed: install the package qt6-wayland.\n");
  EXPECT_EQ(pelago.output(), "");
}

TEST(MissingPluginTest, AMissingTiffPlugInIsNamedAtStartAndPelagoKeepsRunning) {
  if (!fs::exists(qtPlugins / "imageformats" / "libqtiff.so")) GTEST_SKIP() << "needs Qt's TIFF plug-in";
  const PluginFolder plugins({"platforms/libqoffscreen.so"}, "libqtiff");
  TempDir home;
  Process pelago({plugins.program().string()}, {{"XDG_RUNTIME_DIR", plugins.runtime().path().string()},
                                                {"HOME", home.path().string()},
                                                {"XDG_CONFIG_HOME", (home / "config").string()},
                                                {"XDG_CACHE_HOME", (home / "cache").string()},
                                                {"QT_QPA_PLATFORM", "offscreen"},
                                                {"QT_PLUGIN_PATH", std::nullopt},
                                                {"PELAGO_QT_MESSAGES", std::nullopt}});
  ASSERT_TRUE(pelago.waitForOutput("Waiting for screenshots...\n")) << pelago.output() << pelago.errors();
  EXPECT_EQ(pelago.errors(),
            "Pelago error: Qt cannot read and write TIFF images here, so every copy fails: install the package "
            "qt6-image-formats-plugins.\n");
  pelago.signal(SIGTERM);
  EXPECT_EQ(pelago.waitForExit(10s), 0);
}

// The README's commands on a machine without GoogleTest: the configure succeeds, says in one line
// that the tests are off, and the build holds the programs and no test.
TEST(InstallTest, TheReadmesConfigureWithoutGoogleTestBuildsTheProgramsWithoutTests) {
  const char* cmake = std::getenv("PELAGO_CMAKE");
  const char* source = std::getenv("PELAGO_SOURCE_DIR");
  if (cmake == nullptr || source == nullptr) GTEST_SKIP() << "PELAGO_CMAKE and PELAGO_SOURCE_DIR are set by CTest";
  const TempDir build;
  int status = -1;
  const std::string log = testing_support::runProgram(
      {cmake, "-S", source, "-B", build.path().string(), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
       "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"},
      &status, 120s);
  ASSERT_EQ(status, 0) << log;
  EXPECT_NE(log.find("-- Tests are off: GoogleTest is not installed (libgtest-dev, libgmock-dev)\n"), std::string::npos)
      << log;
  const std::string ninja = testing_support::readFile(build / "build.ninja");
  EXPECT_NE(ninja.find("build Pelago/Pelago/pelago:"), std::string::npos);
  EXPECT_NE(ninja.find("build Pelago/PelagoShot/pelago-shot:"), std::string::npos);
  EXPECT_EQ(ninja.find("tests/"), std::string::npos);
}

}  // namespace
