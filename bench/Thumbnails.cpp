// SPDX-License-Identifier: GPL-3.0-or-later
// pelago-bench-thumbnails FOLDER OUTPUT
//
// The thumbnail figure's side of this program, as a whole process: one menu measurement of FOLDER
// (the preview of the newest screenshot and a thumbnail of each of the ten newest), written as PNGs
// into OUTPUT like the peers write theirs. Fails unless all eleven images were made.
#include "PelagoCore/FolderSnapshot.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Images/Images.h"

#include <QImage>

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pelago-bench-thumbnails FOLDER OUTPUT\n");
    return 2;
  }
  pelago::installImageLimits();
  const std::filesystem::path output(argv[2]);
  const pelago::ScreenshotMenuSnapshot snapshot = pelago::screenshotMenuSnapshot(argv[1]);
  int written = snapshot.preview && snapshot.preview->save(pelago::toQString(output / "preview_640.png")) ? 1 : 0;
  for (std::size_t i = 0; i < snapshot.recentThumbnails.size(); ++i) {
    const std::optional<QImage>& thumbnail = snapshot.recentThumbnails[i];
    const std::filesystem::path name = snapshot.folder.recent[i].fileURL.stem().string() + "_144.png";
    if (thumbnail && thumbnail->save(pelago::toQString(output / name))) ++written;
  }
  if (written == 11) return 0;
  std::fprintf(stderr, "pelago-bench-thumbnails: %d of 11 images made\n", written);
  return 1;
}
