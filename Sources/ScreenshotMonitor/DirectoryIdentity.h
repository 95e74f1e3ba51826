// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which folder a path names right now: its device and inode number. A folder deleted and created
// again at the same path, or replaced by another one, has another identity. Plain value; safe on
// any thread.
#include <cstdint>
#include <filesystem>

namespace pelago {

struct DirectoryIdentity {
  // st_dev in full: Linux device numbers are 64 bits wide, and a narrower field could make two
  // folders on different devices look alike.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  // stat() of the path, symbolic links followed. Throws a posix Error: stat()'s errno when it
  // fails, ENOTDIR when the path names something that is not a folder.
  static DirectoryIdentity at(const std::filesystem::path& folder);

  friend bool operator==(const DirectoryIdentity&, const DirectoryIdentity&) = default;
};

}  // namespace pelago
