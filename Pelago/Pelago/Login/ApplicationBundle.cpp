// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Login/ApplicationBundle.h"

namespace pelago {

ApplicationBundle ApplicationBundle::running() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // A failed read leaves the path empty, and the && then skips a lookup relative to the current
  // folder.
  return {executable, !error && isInstalledAt(executable)};
}

// For /usr/bin/pelago this looks in /usr/share/applications; errors count as not installed.
bool ApplicationBundle::isInstalledAt(const std::filesystem::path& executable) {
  std::error_code error;
  return std::filesystem::is_regular_file(
      executable.parent_path() / ".." / "share" / "applications" / "io.github.pelago.Pelago.desktop", error);
}

}  // namespace pelago
