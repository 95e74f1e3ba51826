// SPDX-License-Identifier: GPL-3.0-or-later
// The Debian package made from this build with CPack: its control data, its files, what lintian,
// appstreamcli and desktop-file-validate say of it, and the programs unpacked from it (dpkg-deb -x),
// started in a desktop session of their own, taking and copying a screenshot.
#include "E2eSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace e2e;
using testing_support::runProgram;
using testing_support::TempDir;

// Made once for the suite: packing takes some seconds.
class PackageTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* cpack = std::getenv("PELAGO_CPACK");
    if (cpack == nullptr || !testing_support::programExists("dpkg-deb") ||
        !testing_support::programExists("dpkg-shlibdeps")) {
      problem_ = "needs cpack (set by CTest), dpkg-deb and dpkg-shlibdeps";
      return;
    }
    work_ = new TempDir;
    int status = -1;
    const std::string log = runProgram(
        {cpack, "--config", (binaryDir() / "CPackConfig.cmake").string(), "-B", (*work_ / "out").string()}, &status,
        120s);
    const fs::path expected = *work_ / "out" / ("pelago_" PELAGO_VERSION "_" + architecture() + ".deb");
    if (status != 0 || !fs::exists(expected)) {
      problem_ = "cpack failed (status " + std::to_string(status) + "):\n" + log;
      return;
    }
    package_ = expected;
    runProgram({"dpkg-deb", "-x", package_.string(), root().string()}, &status);
    if (status != 0) problem_ = "dpkg-deb -x failed";
  }

  static void TearDownTestSuite() {
    delete work_;
    work_ = nullptr;
  }

  void SetUp() override {
    if (problem_.empty()) return;
    if (package_.empty() && problem_.rfind("needs", 0) == 0) GTEST_SKIP() << problem_;
    FAIL() << problem_;
  }

  static std::string architecture() {
    std::string name = runProgram({"dpkg", "--print-architecture"});
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }

  static fs::path root() { return *work_ / "root"; }

  static inline TempDir* work_ = nullptr;
  static inline fs::path package_;
  static inline std::string problem_;
};

std::string controlField(const std::string& info, const std::string& name) {
  const std::string key = "\n " + name + ": ";
  const size_t at = info.find(key);
  if (at == std::string::npos) return {};
  const size_t start = at + key.size();
  return info.substr(start, info.find('\n', start) - start);
}

TEST_F(PackageTest, TheControlDataNamesTheLibrariesAndTheHelpers) {
  const std::string info = runProgram({"dpkg-deb", "--info", package_.string()});
  EXPECT_EQ(controlField(info, "Package"), "pelago");
  EXPECT_EQ(controlField(info, "Version"), PELAGO_VERSION);
  EXPECT_EQ(controlField(info, "Architecture"), architecture());
  // Computed from the binaries by dpkg-shlibdeps, plus the image plug-ins Qt loads at run time.
  const std::string depends = controlField(info, "Depends");
  for (const char* library : {"libc6 (", "libstdc++6 (", "libqt6core6 (", "libqt6gui6 (", "libqt6widgets6 (",
                              "libheif1 (", "qt6-image-formats-plugins"}) {
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in: " << depends;
  }
  // Qt's Wayland platform plug-in, for a Wayland session without XWayland.
  EXPECT_EQ(controlField(info, "Recommends"), "xdg-utils, qt6-wayland");
  const std::string suggests = controlField(info, "Suggests");
  for (const char* tool : {"grim", "maim", "scrot", "gnome-screenshot", "kde-spectacle", "slurp", "xdotool", "attr"}) {
    EXPECT_NE(suggests.find(tool), std::string::npos) << tool << " in: " << suggests;
  }
  EXPECT_EQ(info.find("postinst"), std::string::npos) << "no maintainer scripts are needed";
}

TEST_F(PackageTest, ItHoldsTheProgramsAndEverythingTheDesktopLooksFor) {
  std::vector<std::string> expected{
      "./usr/bin/pelago",
      "./usr/bin/pelago-shot",
      "./usr/share/applications/io.github.pelago.Pelago.desktop",
      "./usr/share/applications/pelago-shot.desktop",
      "./usr/share/metainfo/io.github.pelago.Pelago.metainfo.xml",
      "./usr/share/man/man1/pelago.1.gz",
      "./usr/share/man/man1/pelago-shot.1.gz",
      "./usr/share/doc/pelago/copyright",
      "./usr/share/doc/pelago/changelog.gz",
      "./usr/share/icons/hicolor/scalable/apps/pelago.svg",
  };
  for (const char* size : {"16", "22", "24", "32", "48", "64", "128", "256", "512"}) {
    expected.push_back(std::string("./usr/share/icons/hicolor/") + size + "x" + size + "/apps/pelago.png");
  }
  const std::string contents = runProgram({"dpkg-deb", "--contents", package_.string()});
  std::stringstream lines(contents);
  std::set<std::string> files;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    if (line.front() == '-') files.insert(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(files, std::set<std::string>(expected.begin(), expected.end())) << contents;

  // The renderings are of their own size, not one picture stretched by the desktop.
  for (const int size : {16, 48, 512}) {
    const fs::path png = root() / "usr/share/icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) /
                         "apps/pelago.png";
    const std::string header = testing_support::readFile(png).substr(0, 24);
    ASSERT_EQ(header.size(), 24u) << png;
    const auto bigEndian = [&](size_t at) {
      return (static_cast<unsigned char>(header[at]) << 24) | (static_cast<unsigned char>(header[at + 1]) << 16) |
             (static_cast<unsigned char>(header[at + 2]) << 8) | static_cast<unsigned char>(header[at + 3]);
    };
    EXPECT_EQ(header.substr(1, 3), "PNG");
    EXPECT_EQ(bigEndian(16), size);
    EXPECT_EQ(bigEndian(20), size);
  }
}

// The same build packed again gives the same bytes: every time stamp is the changelog's date.
TEST_F(PackageTest, PackingTheSameBuildAgainGivesTheSameBytes) {
  int status = -1;
  const std::string log = runProgram({std::getenv("PELAGO_CPACK"), "--config",
                                      (binaryDir() / "CPackConfig.cmake").string(), "-B", (*work_ / "again").string()},
                                     &status, 120s);
  ASSERT_EQ(status, 0) << log;
  const fs::path again = *work_ / "again" / package_.filename();
  EXPECT_EQ(testing_support::readFile(again), testing_support::readFile(package_));
}

// The license of the program, and the notice of the protocol description its Wayland client code is
// generated from, which that description asks to be carried in all copies.
TEST_F(PackageTest, TheCopyrightFileNamesTheLicenseAndTheGeneratedCodesNotice) {
  const std::string copyright = testing_support::readFile(root() / "usr/share/doc/pelago/copyright");
  for (const char* paragraph :
       {"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n",
        "\nFiles: *\nCopyright: 2026 The Pelago developers\nLicense: GPL-3.0+\n",
        "\nFiles: Sources/PelagoCore/protocols/wlr-data-control-unstable-v1-*\nCopyright: 2018 Simon Ser\n",
        "\nLicense: HPND-sell-variant\nComment: ", "/usr/share/common-licenses/GPL-3",
        "\nLicense: HPND-sell-variant\n Copyright © 2018 Simon Ser\n",
        " Permission to use, copy, modify, distribute, and sell this\n", " .\n THE COPYRIGHT HOLDERS DISCLAIM"}) {
    EXPECT_NE(copyright.find(paragraph), std::string::npos) << paragraph << " in:\n" << copyright;
  }
  const std::string metainfo =
      testing_support::readFile(root() / "usr/share/metainfo/io.github.pelago.Pelago.metainfo.xml");
  EXPECT_NE(metainfo.find("<project_license>GPL-3.0-or-later</project_license>"), std::string::npos);
}

// Errors and warnings both count; lintian's informational tags (the .comment section that CPack's
// plain strip keeps, a spelling guess at bytes of the binaries) do not.
TEST_F(PackageTest, LintianFindsNoErrorsOrWarnings) {
  if (!testing_support::programExists("lintian")) GTEST_SKIP() << "needs lintian";
  int status = -1;
  const std::string report = runProgram({"lintian", "--fail-on", "error,warning", package_.string()}, &status, 120s);
  EXPECT_EQ(status, 0) << report;
  EXPECT_EQ(report.find("E: "), std::string::npos) << report;
  EXPECT_EQ(report.find("W: "), std::string::npos) << report;
}

TEST_F(PackageTest, TheMetainfoAndTheDesktopEntriesValidate) {
  if (!testing_support::programExists("appstreamcli") || !testing_support::programExists("desktop-file-validate")) {
    GTEST_SKIP() << "needs appstreamcli and desktop-file-validate";
  }
  int status = -1;
  const std::string appstream = runProgram(
      {"appstreamcli", "validate", "--pedantic", "--no-net", "--no-color",
       (root() / "usr/share/metainfo/io.github.pelago.Pelago.metainfo.xml").string()},
      &status, 60s);
  EXPECT_EQ(status, 0) << appstream;
  // The one pedantic remark is the component id's capital letter, which the id keeps: it names the
  // desktop entry too.
  EXPECT_EQ(appstream,
            "P: io.github.pelago.Pelago:4: cid-contains-uppercase-letter io.github.pelago.Pelago\n\n"
            "\u2714 Validation was successful: pedantic: 1\n");
  for (const char* entry : {"io.github.pelago.Pelago.desktop", "pelago-shot.desktop"}) {
    const std::string report =
        runProgram({"desktop-file-validate", (root() / "usr/share/applications" / entry).string()}, &status);
    EXPECT_EQ(status, 0) << entry << ": " << report;
    EXPECT_EQ(report, "") << entry;
  }
}

// Both programs answer before anything else happens: no lock, no display, no folder is touched.
TEST_F(PackageTest, TheUnpackedProgramsNameTheirVersion) {
  for (const char* program : {"pelago", "pelago-shot"}) {
    Process process({(root() / "usr/bin" / program).string(), "--version"},
                    {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(process.waitForExit(10s), 0) << program;
    EXPECT_EQ(process.output(), std::string(program) + " " PELAGO_VERSION "\n");
  }
}

// pelago-shot takes the screen with ImageMagick's import (the X11 tool the test packages have) into
// the folder the unpacked pelago watches; pelago, which finds its desktop entry beside it as an
// installed copy does, puts the file on the clipboard.
TEST_F(PackageTest, TheUnpackedProgramsTakeAScreenshotAndCopyIt) {
  Session session;
  if (!session.available()) GTEST_SKIP() << "needs Xvfb and trayer";
  if (!testing_support::programExists("import")) GTEST_SKIP() << "needs ImageMagick's import";
  auto pelago = session.start(root() / "usr/bin/pelago");
  ASSERT_TRUE(pelago->waitForOutput("Waiting for screenshots...\n")) << pelago->output() << pelago->errors();
  // Offered (not yet registered) rather than unavailable, as for a copy run from the build tree.
  EXPECT_EQ(pelago->occurrences("Launch at Login status: 0 (Launch at Login, enabled: false)\n"), 1)
      << pelago->output();

  Environment environment = session.environment();
  environment["XDG_CURRENT_DESKTOP"] = std::nullopt;
  Process shot({(root() / "usr/bin/pelago-shot").string(), "--screen"}, environment);
  ASSERT_EQ(shot.waitForExit(30s), 0) << shot.errors();
  std::string saved = shot.output();
  ASSERT_FALSE(saved.empty());
  saved.pop_back();
  EXPECT_EQ(fs::path(saved).parent_path(), session.desktop());

  ASSERT_TRUE(pelago->waitForOutput("Copied: " + fs::path(saved).filename().string())) << pelago->output();
  int status = -1;
  EXPECT_EQ(runProgram({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, &status),
            testing_support::readFile(saved));
  EXPECT_EQ(status, 0);
  pelago->signal(SIGTERM);
  EXPECT_EQ(pelago->waitForExit(10s), 0);
}

}  // namespace
