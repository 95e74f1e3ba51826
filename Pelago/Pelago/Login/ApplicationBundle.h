// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the running program lives, and whether it was installed.
#include <filesystem>

namespace pelago {

struct ApplicationBundle {
  // The running executable (/proc/self/exe), the path log lines name.
  std::filesystem::path executable;
  // Installed with `cmake --install`: ../share/applications/io.github.pelago.Pelago.desktop lies
  // beside the executable's folder. A run from the build tree is not.
  bool isPackaged = false;

  static ApplicationBundle running();
  static bool isInstalledAt(const std::filesystem::path& executable);
};

}  // namespace pelago
