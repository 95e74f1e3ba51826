// SPDX-License-Identifier: GPL-3.0-or-later
#include "BenchFolders.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/xattr.h>

namespace bench {

namespace fs = std::filesystem;

void fail(const std::string& message) {
  std::fprintf(stderr, "pelago-bench: %s\n", message.c_str());
  std::exit(1);
}

fs::path inputsFolder() {
  const char* folder = std::getenv("PELAGO_BENCH_INPUTS");
  if (folder == nullptr || *folder == '\0') fail("PELAGO_BENCH_INPUTS names no folder (bench/run.sh sets it)");
  return folder;
}

void placeScreenshot(const fs::path& source, const fs::path& destination) {
  fs::copy_file(source, destination);
  const char value = '1';
  if (setxattr(destination.c_str(), "user.com.apple.metadata:kMDItemIsScreenCapture", &value, 1, 0) != 0) {
    fail("cannot mark " + destination.string());
  }
}

MeasuredFolder::MeasuredFolder(const fs::path& inputs, int entries)
    : path_(inputs / ("measured-" + std::to_string(entries))), entries_(entries) {
  fs::remove_all(path_);
  fs::create_directories(path_);
  int made = 0;
  for (const auto& screenshot : fs::directory_iterator(inputs / "recent")) {
    placeScreenshot(screenshot.path(), path_ / screenshot.path().filename());
    ++made;
  }
  if (made != 10) fail("recent/ must hold ten screenshots");
  for (; made < entries; ++made) {
    std::ofstream(path_ / ("Document " + std::to_string(made) + ".txt")) << "notes " << made << '\n';
  }
}

MeasuredFolder::MeasuredFolder(MeasuredFolder&& other) noexcept
    : path_(std::move(other.path_)), entries_(other.entries_) {
  other.path_.clear();
}

MeasuredFolder::~MeasuredFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace bench
