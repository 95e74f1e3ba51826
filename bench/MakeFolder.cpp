// SPDX-License-Identifier: GPL-3.0-or-later
// pelago-bench-folder FOLDER COUNT
//
// Fills FOLDER (made if missing) with COUNT small marked PNG screenshots, "Screenshot 000000.png"
// on: the large folders of bench/folder.sh and bench/run.sh, real screenshots to the program (a
// folder of text files is skipped before any marker is read, which hides what a folder costs).
#include "BenchFolders.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  char* end = nullptr;
  const long count = argc == 3 ? std::strtol(argv[2], &end, 10) : -1;
  if (argc != 3 || *argv[2] == '\0' || *end != '\0' || count < 0 || count > 10'000'000) {
    std::fprintf(stderr, "usage: pelago-bench-folder FOLDER COUNT\n");
    return 2;
  }
  bench::addSmallScreenshots(argv[1], static_cast<int>(count));
  return 0;
}
