// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where pelago-shot's file lives on its way into the screenshot folder: first under a hidden name
// (Pelago skips hidden entries), then, once complete and marked, under its final name, so that
// Pelago sees one complete, marked file appear.
#include "PelagoCore/Result.h"

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace pelago::shot {

// The hidden name the tool writes to in `folder`; unique to this process.
std::filesystem::path hiddenShotPath(const std::filesystem::path& folder);

// "Screenshot YYYY-MM-DD at HH.MM.SS.png" in local time; from number 2 on with " (number)" before
// the extension.
std::string shotName(std::time_t when, int number);

// Marks `file` as a screen capture and moves it into `folder` under the first shotName(when, n) that
// does not exist yet (never replacing a file). Gives the final path, or a POSIX Error naming the
// file it could not mark or the name it could not give.
Result<std::filesystem::path> publishShot(const std::filesystem::path& file, const std::filesystem::path& folder,
                                          std::time_t when);

// The folders that had to be created for a path, so that a failed capture can take them away again.
class CreatedFolders {
 public:
  // Creates `folder` and its missing parents; fails with a POSIX Error naming the folder it could
  // not make, having taken away those it made.
  static Result<CreatedFolders> create(const std::filesystem::path& folder);
  // Removes the folders it created, deepest first, as long as they are empty.
  void undo();

 private:
  CreatedFolders() = default;
  std::vector<std::filesystem::path> created_;  // outermost first
};

}  // namespace pelago::shot
