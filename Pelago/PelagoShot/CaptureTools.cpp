#include "CaptureTools.h"

#include "Programs.h"

#include <algorithm>
#include <cstdlib>

namespace pelago::shot {

namespace {

// A tool's arguments in one mode: `query` names the helper program whose answer completes them.
struct Recipe {
  std::vector<std::string> query;
  std::function<std::vector<std::string>(const std::string& answer)> arguments;
};

using RecipeFor = std::optional<Recipe> (*)(CaptureMode mode, const std::string& output);

struct Tool {
  const char* name;
  RecipeFor recipe;
};

Recipe fixed(std::vector<std::string> arguments) {
  return Recipe{{}, [arguments = std::move(arguments)](const std::string&) { return arguments; }};
}

// X11 tools that take a window id: the active window's comes from xdotool.
Recipe withActiveWindow(std::function<std::vector<std::string>(const std::string& window)> arguments) {
  return Recipe{{"xdotool", "getactivewindow"}, std::move(arguments)};
}

std::optional<Recipe> grim(CaptureMode mode, const std::string& output) {
  switch (mode) {
    case CaptureMode::region:
      return Recipe{{"slurp"}, [output](const std::string& area) {
                      return std::vector<std::string>{"grim", "-g", area, output};
                    }};
    case CaptureMode::window:
      return std::nullopt;  // grim knows no windows
    case CaptureMode::screen:
      return fixed({"grim", output});
  }
  return std::nullopt;
}

std::optional<Recipe> gnomeScreenshot(CaptureMode mode, const std::string& output) {
  switch (mode) {
    case CaptureMode::region:
      return fixed({"gnome-screenshot", "--area", "--file", output});
    case CaptureMode::window:
      return fixed({"gnome-screenshot", "--window", "--file", output});
    case CaptureMode::screen:
      return fixed({"gnome-screenshot", "--file", output});
  }
  return std::nullopt;
}

std::optional<Recipe> spectacle(CaptureMode mode, const std::string& output) {
  const char* what = mode == CaptureMode::region ? "--region" : mode == CaptureMode::window ? "--activewindow" : "--fullscreen";
  return fixed({"spectacle", "--background", "--nonotify", what, "--output", output});
}

std::optional<Recipe> maim(CaptureMode mode, const std::string& output) {
  switch (mode) {
    case CaptureMode::region:
      return fixed({"maim", "--select", output});
    case CaptureMode::window:
      return withActiveWindow([output](const std::string& window) {
        return std::vector<std::string>{"maim", "-i", window, output};
      });
    case CaptureMode::screen:
      return fixed({"maim", output});
  }
  return std::nullopt;
}

std::optional<Recipe> scrot(CaptureMode mode, const std::string& output) {
  switch (mode) {
    case CaptureMode::region:
      return fixed({"scrot", "--select", output});
    case CaptureMode::window:
      return fixed({"scrot", "--focused", output});
    case CaptureMode::screen:
      return fixed({"scrot", output});
  }
  return std::nullopt;
}

std::optional<Recipe> import(CaptureMode mode, const std::string& output) {
  switch (mode) {
    case CaptureMode::region:
      return fixed({"import", "-silent", output});
    case CaptureMode::window:
      return withActiveWindow([output](const std::string& window) {
        return std::vector<std::string>{"import", "-silent", "-window", window, output};
      });
    case CaptureMode::screen:
      return fixed({"import", "-silent", "-window", "root", output});
  }
  return std::nullopt;
}

bool desktopIs(std::string_view desktops, std::string_view wanted) {
  size_t start = 0;
  while (start <= desktops.size()) {
    const size_t end = std::min(desktops.find(':', start), desktops.size());
    if (desktops.substr(start, end - start) == wanted) return true;
    start = end + 1;
  }
  return false;
}

// On Wayland only the compositor can capture, each in its own way: GNOME's and KDE's own tools come
// first there (grim needs the wlroots capture protocol, which they lack).
std::vector<Tool> toolsFor(Session session, std::string_view desktop) {
  if (session == Session::x11) {
    return {{"maim", maim}, {"scrot", scrot}, {"gnome-screenshot", gnomeScreenshot}, {"spectacle", spectacle},
            {"import", import}};
  }
  if (desktopIs(desktop, "GNOME")) return {{"gnome-screenshot", gnomeScreenshot}, {"grim", grim}, {"spectacle", spectacle}};
  if (desktopIs(desktop, "KDE")) return {{"spectacle", spectacle}, {"grim", grim}, {"gnome-screenshot", gnomeScreenshot}};
  return {{"grim", grim}, {"gnome-screenshot", gnomeScreenshot}, {"spectacle", spectacle}};
}

}  // namespace

std::optional<Session> currentSession() {
  for (const auto& [variable, session] : {std::pair{"WAYLAND_DISPLAY", Session::wayland}, std::pair{"DISPLAY", Session::x11}}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return session;
  }
  return std::nullopt;
}

std::optional<CapturePlan> chooseTool(Session session, std::string_view desktop, CaptureMode mode,
                                      const std::filesystem::path& output) {
  for (const Tool& tool : toolsFor(session, desktop)) {
    std::optional<Recipe> recipe = tool.recipe(mode, output.string());
    if (!recipe) continue;
    const auto program = findProgram(tool.name);
    if (!program) continue;
    std::optional<Command> query;
    if (!recipe->query.empty()) {
      const auto helper = findProgram(recipe->query.front());
      if (!helper) continue;
      query = Command{*helper, recipe->query};
    }
    return CapturePlan{tool.name, std::move(query),
                       [program = *program, arguments = std::move(recipe->arguments)](const std::string& answer) {
                         return Command{program, arguments(answer)};
                       }};
  }
  return std::nullopt;
}

std::string toolsLookedFor(Session session, std::string_view desktop, CaptureMode mode) {
  std::string text;
  for (const Tool& tool : toolsFor(session, desktop)) {
    const std::optional<Recipe> recipe = tool.recipe(mode, {});
    if (!recipe) continue;
    if (!text.empty()) text += ", ";
    text += tool.name;
    if (!recipe->query.empty()) text += " with " + recipe->query.front();
  }
  return text;
}

}  // namespace pelago::shot
