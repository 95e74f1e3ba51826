// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which screenshot tools can work in this session, in the order pelago-shot tries them, and how each
// is told what to capture and where to write it.
#include "PelagoCore/Platform/Session/DesktopSession.h"
#include "PelagoCore/Result.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelago::shot {

enum class CaptureMode { region, window, screen };

// A program and its argument vector (arguments[0] is the program's name).
struct Command {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

// A helper run before the capture (slurp for a region, xdotool or swaymsg for the active window):
// what it prints completes the capture's arguments.
struct Query {
  Command command;
  bool interactive = false;  // waits for the user (a selection)
  std::size_t outputLimit = 0;
  // The capture's argument from the helper's output; none when the output holds none.
  std::function<std::optional<std::string>(const std::string& output)> answer;
  // Said when answer() finds none ("without an answer").
  std::string noAnswer;
};

// Why a capture gave no screenshot, and whether the next tool may be tried: only when the session
// caused the failure (a tool that hangs with no one to wait for, crashes, or says the session lacks
// what it needs) may the next tool work where this one could not; a selection the user cancelled is
// not asked for again.
struct CaptureFailure {
  std::string problem;  // "no screenshot taken: slurp exited with status 1", ...
  bool sessionsFault = false;
};

// A capture that wrote its screenshot to the file it was given, or why it did not.
using Captured = Result<void, CaptureFailure>;

// How one tool captures in one mode.
struct CapturePlan {
  std::string tool;
  std::optional<Query> query;
  std::function<Command(const std::string& answer)> capture;
  bool interactive = false;  // the capture itself waits for the user (the tool's own selection)
  // The desktop's screenshot portal (org.freedesktop.portal.Screenshot) instead of a program; the
  // portal's own selection when `interactive`.
  bool portal = false;
};

// Every installed tool that can work in the session, for the mode, set up to write a PNG to
// `output`, in the order to try them: the desktop's own tool first. On Wayland only the compositor
// can capture, each in its own way, so a tool is chosen only where its way is there:
// gnome-screenshot where GNOME Shell's screenshot service is on the bus, spectacle under KWin, grim
// where the compositor offers wlr-screencopy (slurp needs wlr-layer-shell; a window is sway's
// focused one), the portal where the bus can reach xdg-desktop-portal.
std::vector<CapturePlan> capturePlans(const SessionFacts& session, CaptureMode mode,
                                      const std::filesystem::path& output);

// Why no plan was found: the tools that would fit, with their helpers ("grim with slurp, ..."), or,
// on a Wayland session where none fits, what each would need.
std::string noToolReason(const SessionFacts& session, CaptureMode mode);

// The tools capturePlans() considers in this session, for --help.
std::string toolsFor(const SessionFacts& session, CaptureMode mode);

// The focused window's rectangle ("x,y widthxheight", grim's -g form) in swaymsg -t get_tree's
// answer; none when no window has the focus or the answer is not sway's tree.
std::optional<std::string> focusedSwayWindow(const std::string& tree);

}  // namespace pelago::shot
