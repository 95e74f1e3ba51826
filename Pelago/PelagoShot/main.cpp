// pelago-shot: takes a screenshot with the first suitable tool of the desktop, writes it under a
// hidden name into the folder Pelago watches, marks it as a screen capture and gives it its final
// name, so that Pelago sees one complete, marked screenshot appear and copies it to the clipboard.
//
// Exit status: 0 saved (the path is printed), 1 cancelled or failed, 2 no tool or no session,
// 64 wrong usage.
#include "CaptureTools.h"
#include "Programs.h"
#include "ShotFile.h"

#include "PelagoCore/Error.h"
#include "PelagoCore/Recognition.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace pelago::shot;

constexpr int exitFailed = 1;
constexpr int exitNoTool = 2;
constexpr int exitUsage = 64;

int fail(int status, const std::string& message) {
  std::fprintf(stderr, "pelago-shot: %s\n", message.c_str());
  return status;
}

void printHelp() {
  const pelago::ScreenshotFolder folder = pelago::locateScreenshotFolder();
  std::printf(
      "Usage: pelago-shot [--window | --screen | --help | --version]\n"
      "Takes a screenshot and saves it, marked for Pelago, in the screenshot folder,\n"
      "which Pelago copies to the clipboard. The folder is now\n"
      "  %s\n"
      "  (%s).\n"
      "Without a location line in the key file it is the desktop's Desktop folder\n"
      "(XDG_DESKTOP_DIR in user-dirs.dirs) when that lies in the home folder, else ~/Desktop.\n"
      "\n"
      "  (no option)  a region you select\n"
      "  --window     the active window\n"
      "  --screen     the whole screen\n"
      "  --help       this text\n"
      "  --version    the version\n"
      "\n"
      "It captures with the first installed tool that fits the session: on Wayland grim\n"
      "(with slurp for a region), gnome-screenshot, spectacle; on X11 maim, scrot,\n"
      "gnome-screenshot, spectacle, ImageMagick's import (xdotool finds the active window\n"
      "for maim and import). The file is named \"Screenshot YYYY-MM-DD at HH.MM.SS.png\".\n"
      "\n"
      "Exit status: 0 saved (its path is printed), 1 cancelled or failed,\n"
      "2 no tool found or no graphical session, 64 wrong usage. See pelago-shot(1).\n",
      folder.path.c_str(), pelago::describeFolderOrigin(folder.origin).c_str());
}

bool isNonEmptyFile(const std::filesystem::path& path) {
  struct stat values {};
  return lstat(path.c_str(), &values) == 0 && S_ISREG(values.st_mode) && values.st_size > 0;
}

// The first line of a helper's answer, without its line feed.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Runs the plan (its query first) and reports why no screenshot was written, or nothing.
std::optional<std::string> capture(const CapturePlan& plan, const std::filesystem::path& output) {
  std::string answer;
  if (plan.query) {
    const ProgramResult asked = runProgram(plan.query->program, plan.query->arguments, true);
    answer = firstLine(asked.output);
    if (!asked.succeeded() || answer.empty()) {
      return "no screenshot taken: " + plan.query->arguments.front() + " " + describeEnd(asked) +
             (answer.empty() ? " without an answer" : "");
    }
  }
  const Command command = plan.capture(answer);
  const ProgramResult taken = runProgram(command.program, command.arguments, false);
  if (!taken.succeeded()) return "no screenshot taken: " + plan.tool + " " + describeEnd(taken);
  if (!isNonEmptyFile(output)) return "no screenshot taken: " + plan.tool + " wrote no file";
  return std::nullopt;
}

int run(CaptureMode mode) {
  const std::optional<Session> session = currentSession();
  if (!session) return fail(exitNoTool, "no graphical session: neither WAYLAND_DISPLAY nor DISPLAY is set");
  const char* desktopVariable = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string_view desktop = desktopVariable != nullptr ? desktopVariable : "";

  const std::filesystem::path folder = pelago::screenshotDirectory();
  const std::filesystem::path hidden = hiddenShotPath(folder);
  const std::optional<CapturePlan> plan = chooseTool(*session, desktop, mode, hidden);
  if (!plan) {
    return fail(exitNoTool, std::string("no screenshot tool found; looked for ") +
                                toolsLookedFor(*session, desktop, mode));
  }

  std::optional<CreatedFolders> created;
  try {
    created.emplace(folder);
  } catch (const pelago::Error& error) {
    return fail(exitFailed, "cannot create " + folder.string() + ": " + error.description());
  }
  // A file left here by an earlier process of the same number would make some tools pick another name.
  std::error_code noError;
  std::filesystem::remove(hidden, noError);

  std::optional<std::string> problem;
  try {
    problem = capture(*plan, hidden);
  } catch (const pelago::Error& error) {
    problem = "cannot run " + error.details() + ": " + error.description();
  }
  std::optional<std::filesystem::path> saved;
  if (!problem) {
    try {
      saved = publishShot(hidden, folder, std::time(nullptr));
    } catch (const pelago::Error& error) {
      problem = "cannot save the screenshot as " + error.details() + ": " + error.description();
    }
  }
  if (!saved) {
    std::filesystem::remove(hidden, noError);
    created->undo();
    return fail(exitFailed, *problem);
  }
  std::printf("%s\n", saved->c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) return fail(exitUsage, "takes at most one option (see pelago-shot --help)");
  const std::string_view option = argc == 2 ? argv[1] : "";
  if (option == "--help" || option == "-h") {
    printHelp();
    return 0;
  }
  if (option == "--version") {
    std::printf("pelago-shot %s\n", PELAGO_VERSION);
    return 0;
  }
  if (option.empty()) return run(CaptureMode::region);
  if (option == "--window") return run(CaptureMode::window);
  if (option == "--screen") return run(CaptureMode::screen);
  return fail(exitUsage, "unknown option " + std::string(option) + " (see pelago-shot --help)");
}
