// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line of `pelago`: it takes no arguments besides --help and --version. Anything else,
// Qt's own options (-platform, -display, -style ...) included, is a usage error, so that no option is
// taken silently by the toolkit; the platform is chosen with QT_QPA_PLATFORM instead.
//
// Runs first in main(), before the instance lock: --help and --version answer even while another
// instance runs and without a desktop. Main thread; writes to standard output or standard error.
#include <optional>

namespace pelago::CommandLine {

inline constexpr int exitUsage = 64;  // EX_USAGE of <sysexits.h>

// Handles `argv`: none when the program is to start (no arguments); otherwise the exit status after
// printing the help (0), the version (0) or the usage error (exitUsage).
std::optional<int> handle(int argc, const char* const* argv);

}  // namespace pelago::CommandLine
