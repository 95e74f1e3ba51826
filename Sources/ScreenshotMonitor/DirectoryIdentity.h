#pragma once
// Which folder a path names right now: its device and inode number. A folder deleted and created
// again at the same path, or replaced by another one, has another identity. Plain value; safe on
// any thread.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace pelago {

struct DirectoryLookup;

struct DirectoryIdentity {
  // st_dev in full: Linux device numbers are 64 bits wide, and a narrower field could make two
  // folders on different devices look alike.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  // stat() of the path, symbolic links followed.
  static DirectoryLookup at(const std::filesystem::path& folder);

  friend bool operator==(const DirectoryIdentity&, const DirectoryIdentity&) = default;
};

struct DirectoryLookup {
  // Present exactly when stat() succeeded and the path names a folder.
  std::optional<DirectoryIdentity> identity;
  // The errno stat() failed with; 0 when it succeeded (the path names something that is not a folder).
  int errorNumber = 0;
};

}  // namespace pelago
