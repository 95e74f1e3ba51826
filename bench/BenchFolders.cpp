// SPDX-License-Identifier: GPL-3.0-or-later
#include "BenchFolders.h"

#include "PelagoCore/Platform/Images/Images.h"
#include "PelagoCore/Recognition.h"

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/xattr.h>

namespace bench {

namespace fs = std::filesystem;

void fail(const std::string& message) {
  std::fprintf(stderr, "pelago-bench: %s\n", message.c_str());
  // Exit runs the destructors of static objects but not of locals, so a folder whose constructor
  // fails stays on disk until the next run clears it.
  std::exit(1);
}

fs::path inputsFolder() {
  const char* folder = std::getenv("PELAGO_BENCH_INPUTS");
  if (folder == nullptr || *folder == '\0') fail("PELAGO_BENCH_INPUTS names no folder (bench/run.sh sets it)");
  return folder;
}

namespace {

void mark(const fs::path& file) {
  const char value = '1';
  if (setxattr(file.c_str(), pelago::screenshotAttribute, &value, 1, 0) != 0) fail("cannot mark " + file.string());
}

}  // namespace

void placeScreenshot(const fs::path& source, const fs::path& destination) {
  // Without copy options this throws when the destination exists, so callers remove an earlier
  // copy first.
  fs::copy_file(source, destination);
  mark(destination);
}

void addSmallScreenshots(const fs::path& folder, int count) {
  fs::create_directories(folder);
  // A gradient with the file's number in its first pixel: no two files have the same bytes.
  QImage picture(64, 40, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y) {
    // The largest values are 63 * 4 = 252, 39 * 6 = 234 and (63 + 39) * 2 = 204, so each channel
    // fits its byte.
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x * 4, y * 6, (x + y) * 2));
  }
  for (int i = 0; i < count; ++i) {
    // The number is split into bytes, lowest in red: 1000 gives red 232, green 3, blue 0. Numbers
    // repeat only from 2^24 on.
    picture.setPixel(0, 0, qRgb(i & 0xff, (i >> 8) & 0xff, (i >> 16) & 0xff));
    const QByteArray png = pelago::encodePNG(picture);
    if (png.isEmpty()) fail("cannot encode a PNG");
    char name[32];
    std::snprintf(name, sizeof name, "Screenshot %06d.png", i);
    const fs::path file = folder / name;
    std::ofstream out(file, std::ios::binary);
    out.write(png.constData(), png.size());
    // Closing flushes the buffer, so the check below also sees a write that fails late, as on a
    // full disk.
    out.close();
    if (!out) fail("cannot write " + file.string());
    mark(file);
  }
}

MeasuredFolder::MeasuredFolder(const fs::path& inputs, int entries)
    : path_(inputs / ("measured-" + std::to_string(entries))), entries_(entries) {
  constexpr int recent = 10;
  if (entries < recent) fail("a measured folder holds the ten recent screenshots at least");
  fs::remove_all(path_);
  // For 1000 entries this writes 990 files, for 10 none.
  addSmallScreenshots(path_, entries - recent);
  int placed = 0;
  for (const auto& screenshot : fs::directory_iterator(inputs / "recent")) {
    placeScreenshot(screenshot.path(), path_ / screenshot.path().filename());
    ++placed;
  }
  if (placed != recent) fail("recent/ must hold ten screenshots");
}

MeasuredFolder::MeasuredFolder(MeasuredFolder&& other) noexcept
    : path_(std::move(other.path_)), entries_(other.entries_) {
  // An empty path tells the destructor to leave the folder to its new owner.
  other.path_.clear();
}

MeasuredFolder::~MeasuredFolder() {
  if (path_.empty()) return;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace bench
