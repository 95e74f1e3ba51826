// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the Bin hands files to the desktop: "Open" opens each file with the desktop's default
// application; "Show in Folder" asks the desktop's file manager to show the files selected in their
// folder (org.freedesktop.FileManager1 on the session bus, as Nautilus, Dolphin, Nemo, Caja and Thunar
// offer it), and opens the folder of the first file where no file manager answers.
//
// GUI thread only. Neither waits: the programs run on their own, and the file manager's answer
// arrives on the GUI thread. No path passes through a shell.
#include <filesystem>
#include <functional>
#include <vector>

namespace pelago {

struct BinOpeners {
  using Files = std::vector<std::filesystem::path>;
  std::function<void(const Files&)> open;
  std::function<void(const Files&)> showInFolder;

  // The desktop's own.
  static BinOpeners desktop();
};

}  // namespace pelago
