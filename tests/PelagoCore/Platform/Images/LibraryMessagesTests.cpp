// SPDX-License-Identifier: GPL-3.0-or-later
// The image libraries print on standard error when a file is damaged (libpng through Qt's PNG
// reader, libtiff through Qt's TIFF reader, libde265 through libheif). Once the program keeps
// standard error for its own lines, decoding the same files leaves it empty, and the program's own
// lines still get there. (The switch cannot be undone, so this suite is a process of its own.)
#include "PelagoCore/Log.h"
#include "PelagoCore/Platform/Images/Images.h"

#include "HeicTestFiles.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

using namespace testing_support;

// What is written to descriptor 2 while `work` runs.
std::string standardErrorOf(const std::function<void()>& work) {
  const TempDir folder;
  const std::string capture = (folder / "stderr").string();
  const int file = open(capture.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int saved = dup(STDERR_FILENO);
  std::fflush(stderr);
  dup2(file, STDERR_FILENO);
  work();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  return readFile(capture);
}

struct DamagedFile {
  const char* name;
  QByteArray bytes;
  const char* printed;  // what its library prints on standard error
};

// `heic` whose sequence parameter set (in its 'hvcC' box) gives a picture size that no coding
// block divides.
QByteArray withDamagedParameterSet(QByteArray heic) {
  const qsizetype parameterSet = heic.indexOf(QByteArray("\x42\x01", 2), heic.indexOf("hvcC"));
  if (parameterSet < 0 || parameterSet + 21 >= heic.size()) return {};
  heic[parameterSet + 21] = '\0';
  return heic;
}

std::vector<DamagedFile> damagedFiles() {
  const QImage picture = quadrantPicture(64, 48);
  const QByteArray png = encodedImage(picture, "png");
  const QByteArray tiff = encodedImage(picture, "tiff");
  return {
      {"truncated PNG", png.left(png.size() / 2), "libpng error: Read Error"},
      {"truncated TIFF", tiff.left(tiff.size() / 2), "TIFFReadDirectory: "},
      {"HEIC with a damaged parameter set", withDamagedParameterSet(encodeHeic(picture)), "SPS error: "},
  };
}

TEST(LibraryMessages, GoNowhereWhileTheProgramsOwnLinesReachStandardError) {
  pelago::installImageLimits();
  const std::vector<DamagedFile> files = damagedFiles();
  // Qt's own warnings go to the program's message handler, which drops them; here they would show.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  for (const DamagedFile& file : files) {
    ASSERT_FALSE(file.bytes.isEmpty()) << file.name;
    const std::string printed = standardErrorOf([&] { EXPECT_FALSE(pelago::decodeImage(file.bytes)) << file.name; });
    EXPECT_NE(printed.find(file.printed), std::string::npos) << file.name << " printed: " << printed;
  }

  pelago::keepStandardErrorForOwnLines();
  for (const DamagedFile& file : files) {
    EXPECT_EQ(standardErrorOf([&] { EXPECT_FALSE(pelago::decodeImage(file.bytes)); }), "") << file.name;
  }
  EXPECT_EQ(standardErrorOf([] { pelago::errorLine("Pelago error: lost the\nconnection"); }),
            "Pelago error: lost the\\nconnection\n");
}

}  // namespace
