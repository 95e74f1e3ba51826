// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/CommandLine.h"

#include "PelagoCore/Recognition.h"

#include <cstdio>
#include <string_view>

namespace pelago::CommandLine {

namespace {

// Looks the folder up on each call, so the help shows the folder in effect and where that choice
// came from. The four arguments must stay in the order of the %s places; the attribute name fills
// the last two.
void printHelp() {
  const ScreenshotFolder folder = locateScreenshotFolder();
  std::printf(
      "Usage: pelago [--help | --version]\n"
      "Sits in the system tray, watches the screenshot folder and puts every new screenshot on\n"
      "the clipboard as one item: its file URL, PNG and TIFF.\n"
      "\n"
      "Screenshot folder: %s\n"
      "  (%s).\n"
      "The line location=FOLDER in the key file chooses it; without one it is the\n"
      "desktop's Desktop folder (XDG_DESKTOP_DIR in user-dirs.dirs) when that lies in\n"
      "the home folder, else ~/Desktop.\n"
      "A file counts as a screenshot when its name ends in .png, .jpg, .jpeg or .heic and it\n"
      "carries the extended attribute %s, for example\n"
      "  setfattr -n %s -v 1 FILE\n"
      "(pelago-shot takes a screenshot and marks it).\n"
      "\n"
      "Environment: PELAGO_DIAGNOSTICS=1 logs the watcher's bookkeeping after each copy;\n"
      "PELAGO_QT_MESSAGES=1 lets Qt's warnings through; QT_QPA_PLATFORM chooses Qt's platform.\n"
      "\n"
      "Exit status: 0 after a normal end or when Pelago already runs, 1 when it cannot start,\n"
      "64 for wrong usage. See pelago(1).\n",
      folder.path.c_str(), describeFolderOrigin(folder.origin).c_str(), screenshotAttribute, screenshotAttribute);
}

}  // namespace

std::optional<int> handle(int argc, const char* const* argv) {
  // Must precede the read of argv[1], which names no argument when argc is 0 or 1.
  if (argc <= 1) return std::nullopt;
  const std::string_view option = argv[1];
  // Help and version count only as the sole argument: "--help --version" falls through to the
  // usage error.
  if (argc == 2 && (option == "--help" || option == "-h")) {
    printHelp();
    return 0;
  }
  if (argc == 2 && option == "--version") {
    std::printf("pelago %s\n", PELAGO_VERSION);
    return 0;
  }
  // Matches single-dash words such as "-platform", but neither "--style" nor a lone "-". It comes
  // before the count test so that "-platform xcb" gets the hint about QT_QPA_PLATFORM, not the
  // message about too many options.
  if (option.size() > 1 && option[0] == '-' && option[1] != '-') {
    std::fprintf(stderr,
                 "pelago: unknown option %s; Qt's options are not taken, QT_QPA_PLATFORM chooses the platform "
                 "(see pelago --help)\n",
                 argv[1]);
  } else if (argc > 2) {
    std::fputs("pelago: takes at most one option (see pelago --help)\n", stderr);
  } else {
    std::fprintf(stderr, "pelago: unknown argument %s (see pelago --help)\n", argv[1]);
  }
  return exitUsage;
}

}  // namespace pelago::CommandLine
