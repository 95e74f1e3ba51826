// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureTools.h"

#include "PelagoCore/Platform/Files/Programs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pelago::shot {

namespace {

// Turns a session and a capture mode into an ordered list of plans, each able to produce the
// command line of one screenshot tool. A table entry says whether a tool suits the session and
// builds its recipe; a recipe may first need a helper's answer, such as a rectangle or a window
// id, which is parsed and then completes the arguments. Tools whose program or helper is not found
// are dropped, and the desktop portal comes last. The same tables supply the wording when no tool
// can be used.
constexpr std::size_t lineLimit = 4096;
// Far above the one-line limit, because the answer is the JSON of the whole window tree.
constexpr std::size_t swayTreeLimit = 16 * 1024 * 1024;

// A tool's arguments in one mode; `query` is the helper whose answer completes them.
struct Recipe {
  // Empty when the arguments are known in advance; `arguments` then ignores the answer it is
  // given.
  std::optional<Query> query;
  std::function<std::vector<std::string>(const std::string& answer)> arguments;
  bool interactive = false;
};

using RecipeFor = std::optional<Recipe> (*)(CaptureMode mode, const std::string& output, const SessionFacts& session);

// One row of the tool tables. `fits` judges the session alone; whether the program is installed is
// checked later, in capturePlans().
struct Tool {
  const char* name;
  RecipeFor recipe;
  // What the tool needs of the session, and how to say it is missing.
  bool (*fits)(const SessionFacts& session, CaptureMode mode);
  const char* needs;
};

// A recipe without a helper: the argument list is stored in the function and returned whatever the
// answer.
Recipe fixed(std::vector<std::string> arguments, bool interactive = false) {
  return Recipe{{}, [arguments = std::move(arguments)](const std::string&) { return arguments; }, interactive};
}

// Text without a newline is taken whole, since find() then gives npos. An empty text, or one that
// starts with a newline, gives no answer: "42\nrest" yields "42", "\n42" yields nothing.
std::optional<std::string> firstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (line.empty()) return std::nullopt;
  return line;
}

Query lineQuery(std::vector<std::string> words, bool interactive) {
  // `words` must not be empty. The braces evaluate left to right, so the name is copied out before
  // the vector is moved. That bare name stands as the program until capturePlans() puts the found
  // path there.
  return Query{{words.front(), std::move(words)}, interactive, lineLimit, firstLine, "without an answer"};
}

// X11 tools that take a window id: the active window's comes from xdotool.
Recipe withActiveWindow(std::function<std::vector<std::string>(const std::string& window)> arguments) {
  return Recipe{lineQuery({"xdotool", "getactivewindow"}, false), std::move(arguments)};
}

std::optional<Recipe> grim(CaptureMode mode, const std::string& output, const SessionFacts& session) {
  // Both helpers answer in the form -g expects, "x,y WxH", so region and window share this
  // function. `output` is captured by value because the function runs after grim() has returned.
  const auto area = [output](const std::string& rectangle) {
    return std::vector<std::string>{"grim", "-g", rectangle, output};
  };
  switch (mode) {
    case CaptureMode::region:
      // The selection happens in slurp, so the query carries the interactive flag and the recipe
      // itself keeps false.
      return Recipe{lineQuery({"slurp"}, true), area};
    case CaptureMode::window:
      // The socket is passed explicitly, so the question goes to the sway instance found in the
      // session facts.
      return Recipe{Query{{"swaymsg", {"swaymsg", "-s", session.swaySocket, "-t", "get_tree"}}, false, swayTreeLimit,
                          focusedSwayWindow, "without a focused window"},
                    area};
    case CaptureMode::screen:
      return fixed({"grim", output});
  }
  // Reached only by a value outside the three modes; capturePlans() then skips the tool.
  return std::nullopt;
}

std::optional<Recipe> gnomeScreenshot(CaptureMode mode, const std::string& output, const SessionFacts&) {
  switch (mode) {
    case CaptureMode::region:
      return fixed({"gnome-screenshot", "--area", "--file", output}, true);
    case CaptureMode::window:
      // The tool finds the active window by itself, so no helper is needed here.
      return fixed({"gnome-screenshot", "--window", "--file", output});
    case CaptureMode::screen:
      return fixed({"gnome-screenshot", "--file", output});
  }
  return std::nullopt;
}

std::optional<Recipe> spectacle(CaptureMode mode, const std::string& output, const SessionFacts&) {
  // No switch here: whatever is neither region nor window becomes a full-screen capture.
  const char* what = mode == CaptureMode::region ? "--region" : mode == CaptureMode::window ? "--activewindow" : "--fullscreen";
  return fixed({"spectacle", "--background", "--nonotify", what, "--output", output}, mode == CaptureMode::region);
}

std::optional<Recipe> maim(CaptureMode mode, const std::string& output, const SessionFacts&) {
  switch (mode) {
    case CaptureMode::region:
      return fixed({"maim", "--select", output}, true);
    case CaptureMode::window:
      return withActiveWindow([output](const std::string& window) {
        return std::vector<std::string>{"maim", "-i", window, output};
      });
    case CaptureMode::screen:
      return fixed({"maim", output});
  }
  return std::nullopt;
}

std::optional<Recipe> scrot(CaptureMode mode, const std::string& output, const SessionFacts&) {
  switch (mode) {
    case CaptureMode::region:
      return fixed({"scrot", "--select", output}, true);
    case CaptureMode::window:
      return fixed({"scrot", "--focused", output});
    case CaptureMode::screen:
      return fixed({"scrot", output});
  }
  return std::nullopt;
}

std::optional<Recipe> import(CaptureMode mode, const std::string& output, const SessionFacts&) {
  switch (mode) {
    case CaptureMode::region:
      // With no -window argument, import lets the user pick the area with the pointer, hence the
      // interactive flag.
      return fixed({"import", "-silent", output}, true);
    case CaptureMode::window:
      return withActiveWindow([output](const std::string& window) {
        return std::vector<std::string>{"import", "-silent", "-window", window, output};
      });
    case CaptureMode::screen:
      return fixed({"import", "-silent", "-window", "root", output});
  }
  return std::nullopt;
}

bool anywhere(const SessionFacts&, CaptureMode) { return true; }

// The order is the order of the plans. `needs` can stay empty: these tools fit in each mode, so
// noToolReason() returns before it reads that text.
const Tool x11Tools[] = {{"maim", maim, anywhere, ""},
                         {"scrot", scrot, anywhere, ""},
                         {"gnome-screenshot", gnomeScreenshot, anywhere, ""},
                         {"spectacle", spectacle, anywhere, ""},
                         {"import", import, anywhere, ""}};

// The same recipe as in the X11 list, but under Wayland it is offered only while the shell's
// screenshot service has an owner on the bus.
const Tool gnomeTool{"gnome-screenshot", gnomeScreenshot,
                     [](const SessionFacts& session, CaptureMode) { return session.owns(busName::gnomeShellScreenshot); },
                     "GNOME Shell's screenshot service"};
const Tool kdeTool{"spectacle", spectacle, [](const SessionFacts& session, CaptureMode) { return session.owns(busName::kwin); },
                   "KWin"};
const Tool wlrootsTool{"grim", grim,
                       [](const SessionFacts& session, CaptureMode mode) {
                         // Screencopy is what grim captures through, so it is required in each
                         // mode. A region also needs layer-shell, with which slurp draws its
                         // selection, and a window needs the sway socket for swaymsg.
                         if (!session.offers("zwlr_screencopy_manager_v1")) return false;
                         if (mode == CaptureMode::region) return session.offers("zwlr_layer_shell_v1");
                         if (mode == CaptureMode::window) return !session.swaySocket.empty();
                         return true;
                       },
                       "wlr-screencopy (sway's IPC for a window)"};

// The portal is no program: it stands in the list for its place in the order.
constexpr const char* portalName = "the desktop portal";

std::vector<Tool> toolsOf(const SessionFacts& session) {
  // Any server other than Wayland gets the X11 list.
  if (session.server != DisplayServer::wayland) return {std::begin(x11Tools), std::end(x11Tools)};
  // Only the order depends on the desktop; each tool's `fits` still decides whether it is used.
  if (session.desktop() == Desktop::kde) return {kdeTool, gnomeTool, wlrootsTool};
  return {gnomeTool, kdeTool, wlrootsTool};
}

bool portalFits(const SessionFacts& session) {
  return session.server == DisplayServer::wayland && session.canReach(busName::portal);
}

// Carries neither a query nor a command function, so whoever runs a plan must look at `portal`
// before using either.
CapturePlan portalPlan(CaptureMode mode) {
  CapturePlan plan;
  plan.tool = portalName;
  plan.portal = true;
  plan.interactive = mode != CaptureMode::screen;
  return plan;
}

std::string withHelper(const Tool& tool, CaptureMode mode) {
  // The recipe is built with an empty output and session just to read the helper's name, and
  // nothing is run. This relies on the choice of helper depending on the mode alone. A region with
  // grim gives "grim with slurp".
  const std::optional<Recipe> recipe = tool.recipe(mode, {}, {});
  std::string text = tool.name;
  if (recipe && recipe->query) text += " with " + recipe->query->command.arguments.front();
  return text;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text;
}

}  // namespace

// Filters the session's tools in order of preference: the session must suit the tool, the mode
// must have a recipe, and both the program and its helper must be found. The result is empty when
// no tool passes and the portal cannot be reached.
std::vector<CapturePlan> capturePlans(const SessionFacts& session, CaptureMode mode,
                                      const std::filesystem::path& output) {
  std::vector<CapturePlan> plans;
  for (const Tool& tool : toolsOf(session)) {
    if (!tool.fits(session, mode)) continue;
    std::optional<Recipe> recipe = tool.recipe(mode, output.string(), session);
    if (!recipe) continue;
    const auto program = findProgram(tool.name);
    if (!program) continue;
    // Without its helper a tool could not complete its arguments, so it is left out here rather
    // than failing during the capture.
    if (recipe->query) {
      const auto helper = findProgram(recipe->query->command.arguments.front());
      if (!helper) continue;
      recipe->query->command.program = *helper;
    }
    // The program path and the argument function move into the plan's own function, which outlives
    // `recipe`. The final argument list is made only when that function is called with the
    // helper's answer.
    plans.push_back(CapturePlan{tool.name, std::move(recipe->query),
                                [program = *program, arguments = std::move(recipe->arguments)](const std::string& answer) {
                                  return Command{program, arguments(answer)};
                                },
                                recipe->interactive, false});
  }
  // Added last, so the tools found come before it.
  if (portalFits(session)) plans.push_back(portalPlan(mode));
  return plans;
}

// Names what would suit the session, installed or not; noToolReason() uses this to say what was
// looked for.
std::string toolsFor(const SessionFacts& session, CaptureMode mode) {
  std::vector<std::string> names;
  for (const Tool& tool : toolsOf(session)) {
    if (tool.fits(session, mode) && tool.recipe(mode, {}, session)) names.push_back(withHelper(tool, mode));
  }
  if (portalFits(session)) names.emplace_back(portalName);
  return joined(names);
}

std::string noToolReason(const SessionFacts& session, CaptureMode mode) {
  // A non-empty list means the session suits some tool, so the message is about missing programs.
  // Otherwise the session itself is the obstacle, and the message lists what each tool requires.
  if (const std::string fitting = toolsFor(session, mode); !fitting.empty()) {
    return "no screenshot tool found; looked for " + fitting;
  }
  std::vector<std::string> needs;
  for (const Tool& tool : toolsOf(session)) needs.push_back(std::string(tool.name) + " needs " + tool.needs);
  needs.emplace_back(std::string(portalName) + " needs xdg-desktop-portal on the session bus");
  return "no screenshot tool can work in this Wayland session: " + joined(needs);
}

// Finds the focused window in sway's tree and returns its rectangle as grim's -g takes it: x 1920,
// y 0, width 960, height 1080 become "1920,0 960x1080". Unreadable JSON, or a tree without a
// focused window, gives nothing.
std::optional<std::string> focusedSwayWindow(const std::string& tree) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(tree), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  // Depth first through the tiled and the floating children; the tree is sway's, its depth small.
  std::vector<QJsonObject> pending{document.object()};
  while (!pending.empty()) {
    const QJsonObject node = pending.back();
    pending.pop_back();
    const QString type = node.value(QStringLiteral("type")).toString();
    // Workspaces can hold the focus too, for instance when empty; the type check passes over them,
    // so no window is reported then.
    if (node.value(QStringLiteral("focused")).toBool() &&
        (type == QLatin1String("con") || type == QLatin1String("floating_con"))) {
      const QJsonObject rect = node.value(QStringLiteral("rect")).toObject();
      const int width = rect.value(QStringLiteral("width")).toInt();
      const int height = rect.value(QStringLiteral("height")).toInt();
      // toInt() gives 0 for a missing or non-numeric value, so an incomplete rectangle ends here
      // as well.
      if (width <= 0 || height <= 0) return std::nullopt;
      return std::to_string(rect.value(QStringLiteral("x")).toInt()) + "," +
             std::to_string(rect.value(QStringLiteral("y")).toInt()) + " " + std::to_string(width) + "x" +
             std::to_string(height);
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
      // The vector is used as a stack, so floating children, pushed last, are visited before tiled
      // ones. A missing list reads as an empty array and adds nothing.
      for (const QJsonValue child : node.value(QLatin1String(children)).toArray()) pending.push_back(child.toObject());
    }
  }
  return std::nullopt;
}

}  // namespace pelago::shot
