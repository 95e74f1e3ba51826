#pragma once
// Which screenshot tool pelago-shot uses, and how it is told what to capture and where to write it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelago::shot {

enum class CaptureMode { region, window, screen };

enum class Session { wayland, x11 };

// Wayland when $WAYLAND_DISPLAY is set, else X11 when $DISPLAY is set, else none.
std::optional<Session> currentSession();

// A program and its argument vector (arguments[0] is the program's name).
struct Command {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

// How one tool captures in one mode.
struct CapturePlan {
  std::string tool;
  // Run first when present (slurp for a region, xdotool for the active window): the first line of
  // its standard output completes the capture's arguments.
  std::optional<Command> query;
  std::function<Command(const std::string& answer)> capture;
};

// The first tool that is installed and fits the session, the desktop ($XDG_CURRENT_DESKTOP) and the
// mode, set up to write a PNG to `output`. None when no tool fits.
std::optional<CapturePlan> chooseTool(Session session, std::string_view desktop, CaptureMode mode,
                                      const std::filesystem::path& output);

// The tools chooseTool() looks for, in its order, with their helpers ("grim with slurp, ...").
std::string toolsLookedFor(Session session, std::string_view desktop, CaptureMode mode);

}  // namespace pelago::shot
