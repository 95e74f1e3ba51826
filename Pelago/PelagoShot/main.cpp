// SPDX-License-Identifier: GPL-3.0-or-later
// pelago-shot: takes a screenshot with the first tool that works in this session, writes it under a
// hidden name into the folder Pelago watches, marks it as a screen capture and gives it its final
// name, so that Pelago sees one complete, marked screenshot appear and copies it to the clipboard.
//
// Exit status: 0 saved (the path is printed), 1 cancelled or failed, 2 no tool or no session,
// 64 wrong usage. Stopped by a signal, it ends the tool, takes away what it made and ends by that
// signal.
#include "CaptureTools.h"
#include "Keys/KeyBindings.h"
#include "PortalScreenshot.h"
#include "ShotFile.h"
#include "ToolRun.h"

#include "PelagoCore/Error.h"
#include "PelagoCore/Log.h"
#include "PelagoCore/Recognition.h"

#include <QCoreApplication>

#include <sys/stat.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace pelago::shot;
using pelago::Result;
using namespace std::chrono_literals;

constexpr int exitFailed = 1;
constexpr int exitNoTool = 2;
constexpr int exitUsage = 64;

// A capture that needs no one is done in moments, or it hangs (a tool waiting for a service the
// session lacks); one that waits for a selection waits for the user, who may be slow, but not for ever.
constexpr auto nonInteractiveBound = 8s;
constexpr auto interactiveBound = 120s;

int fail(int status, const std::string& message) {
  std::fprintf(stderr, "pelago-shot: %s\n", message.c_str());
  return status;
}

void printHelp() {
  const pelago::ScreenshotFolder folder = pelago::locateScreenshotFolder();
  const pelago::SessionFacts session = pelago::probeSession();
  std::printf(
      "Usage: pelago-shot [--window | --screen | --bind-keys | --unbind-keys | --help | --version]\n"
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
      "  --bind-keys  binds Print, Alt+Print and Shift+Print to the three on GNOME,\n"
      "               KDE Plasma, Xfce and sway, freeing them from the desktop's own tool\n"
      "  --unbind-keys  puts back what --bind-keys changed\n"
      "  --help       this text\n"
      "  --version    the version\n"
      "\n"
      "It captures with the first installed tool that can work in the session: on Wayland\n"
      "gnome-screenshot under GNOME Shell, spectacle under KWin, grim where the compositor\n"
      "offers wlr-screencopy (with slurp for a region, swaymsg for a window on sway), then\n"
      "the desktop portal; on X11 maim, scrot, gnome-screenshot, spectacle, ImageMagick's\n"
      "import (xdotool finds the active window for maim and import). When a tool fails for\n"
      "a reason of the session, the next one is tried. The file is named\n"
      "\"Screenshot YYYY-MM-DD at HH.MM.SS.png\".\n"
      "\n"
      "In this session (%s, %s) it would try, for a region: %s.\n"
      "\n"
      "Exit status: 0 saved (its path is printed), 1 cancelled or failed,\n"
      "2 no tool found or no graphical session, 64 wrong usage. See pelago-shot(1).\n",
      folder.path.c_str(), pelago::describeFolderOrigin(folder.origin).c_str(),
      session.server == pelago::DisplayServer::wayland ? "Wayland" : session.server == pelago::DisplayServer::x11 ? "X11" : "no display",
      pelago::desktopName(session.desktop()), [&] {
        const std::string tools = toolsFor(session, CaptureMode::region);
        return tools.empty() ? std::string("none") : tools;
      }().c_str());
}

bool isNonEmptyFile(const std::filesystem::path& path) {
  struct stat values {};
  return lstat(path.c_str(), &values) == 0 && S_ISREG(values.st_mode) && values.st_size > 0;
}

std::chrono::milliseconds boundFor(bool interactive) { return interactive ? interactiveBound : nonInteractiveBound; }

// What the tools say when the session cannot serve them, as opposed to a user who cancelled.
bool saysTheSessionCannot(const std::string& errors) {
  std::string text;
  for (const char c : errors) text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* phrase : {"doesn't support", "does not support", "failed to create display", "failed to connect",
                             "failed to open display", "can't open x display", "cannot open display",
                             "could not connect to display", "unable to open x server", "unable to use gnome shell",
                             "unable to capture"}) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

// A failure the session caused (a tool that hangs without anyone to wait for, crashes or says the
// session lacks what it needs): the next tool may work where this one cannot.
bool failedForTheSession(const RunResult& result, bool interactive) {
  if (result.how == RunResult::How::timedOut) return !interactive;
  if (result.how != RunResult::How::ended) return false;
  switch (result.end.signal) {
    case SIGABRT:
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
      return true;
    default:
      break;
  }
  return !result.succeeded() && saysTheSessionCannot(result.errors);
}

CaptureFailure notTaken(std::string problem) { return {"no screenshot taken: " + problem, false}; }

CaptureFailure notTaken(const RunResult& result, const std::string& tool, bool interactive) {
  return {"no screenshot taken: " + result.description(tool), failedForTheSession(result, interactive)};
}

// The portal may ask the user even for a screenshot without a selection (whether this program may take
// screenshots at all), so it gets the time of a selection.
Captured captureWithPortal(const CapturePlan& plan, const std::filesystem::path& output, const StopSignals& stop) {
  const Result<std::filesystem::path, CaptureFailure> shot = portalScreenshot(plan.interactive, interactiveBound, stop);
  if (!shot) return CaptureFailure{"no screenshot taken: " + shot.error().problem, shot.error().sessionsFault};
  if (const Result<void> moved = moveShot(*shot, output); !moved) {
    const pelago::Error& error = moved.error();
    return CaptureFailure{"cannot move the desktop portal's screenshot " + error.details() + ": " +
                          error.description()};
  }
  return {};
}

// A tool that could not be started (gone since it was found, or no process to spare): the next may be.
CaptureFailure cannotRun(const pelago::Error& error) {
  return {"cannot run " + error.details() + ": " + error.description(), true};
}

// Runs the plan (its query first).
Captured capture(const CapturePlan& plan, const std::filesystem::path& output, const StopSignals& stop) {
  if (plan.portal) return captureWithPortal(plan, output, stop);
  std::string answer;
  if (plan.query) {
    const Query& query = *plan.query;
    const std::string& helper = query.command.arguments.front();
    const Result<RunResult> asked = runTool(query.command.program, query.command.arguments, true,
                                            {boundFor(query.interactive), query.outputLimit}, stop);
    if (!asked) return cannotRun(asked.error());
    if (!asked->succeeded()) return notTaken(*asked, helper, query.interactive);
    const std::optional<std::string> given = query.answer(asked->output);
    if (!given) return notTaken(helper + " " + asked->end.description() + " " + query.noAnswer);
    answer = *given;
  }
  const Command command = plan.capture(answer);
  const Result<RunResult> taken =
      runTool(command.program, command.arguments, false, {boundFor(plan.interactive)}, stop);
  if (!taken) return cannotRun(taken.error());
  if (!taken->succeeded()) return notTaken(*taken, plan.tool, plan.interactive);
  if (!isNonEmptyFile(output)) return notTaken(plan.tool + " wrote no file");
  return {};
}

// Tries the plans in order, going on to the next only when one failed for a reason of the session.
Captured captureWithFirstThatWorks(const std::vector<CapturePlan>& plans, const std::filesystem::path& output,
                                   const StopSignals& stop) {
  Captured attempt;
  for (size_t i = 0; i < plans.size(); ++i) {
    attempt = capture(plans[i], output, stop);
    if (attempt || !attempt.error().sessionsFault || stop.received() != 0 || i + 1 == plans.size()) break;
    std::fprintf(stderr, "pelago-shot: %s; trying %s\n", attempt.error().problem.c_str(), plans[i + 1].tool.c_str());
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
  }
  return attempt;
}

int run(CaptureMode mode) {
  if (pelago::displayServer() == pelago::DisplayServer::none) {
    return fail(exitNoTool, "no graphical session: neither WAYLAND_DISPLAY nor DISPLAY is set");
  }
  const pelago::SessionFacts session = pelago::probeSession();
  const std::filesystem::path folder = pelago::screenshotDirectory();
  const std::filesystem::path hidden = hiddenShotPath(folder);
  const std::vector<CapturePlan> plans = capturePlans(session, mode, hidden);
  if (plans.empty()) return fail(exitNoTool, noToolReason(session, mode));

  const StopSignals stop;
  Result<CreatedFolders> created = CreatedFolders::create(folder);
  if (!created) return fail(exitFailed, "cannot create " + folder.string() + ": " + created.error().description());
  // A file left here by an earlier process of the same number would make some tools pick another name.
  std::error_code noError;
  std::filesystem::remove(hidden, noError);

  const Captured captured = captureWithFirstThatWorks(plans, hidden, stop);
  std::string problem = captured ? std::string() : captured.error().problem;
  if (captured && stop.received() == 0) {
    const Result<std::filesystem::path> saved = publishShot(hidden, folder, std::time(nullptr));
    if (saved) {
      std::printf("%s\n", saved->c_str());
      return 0;
    }
    problem = "cannot save the screenshot as " + saved.error().details() + ": " + saved.error().description();
  }
  std::filesystem::remove(hidden, noError);
  created->undo();
  if (stop.received() != 0) stop.endAsAsked();
  return fail(exitFailed, problem);
}

}  // namespace

// Qt's own warnings (QtDBus's among them) are not ours to print: standard error carries our lines
// and the tools' own words. PELAGO_QT_MESSAGES=1 keeps them, as for Pelago.
void dropQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg) std::fprintf(stderr, "pelago-shot: %s\n", message.toLocal8Bit().constData());
}

int main(int argc, char** argv) {
  pelago::openClosedStandardDescriptors();
  if (const char* keep = std::getenv("PELAGO_QT_MESSAGES"); keep == nullptr || std::string_view(keep) != "1") {
    qInstallMessageHandler(dropQtMessage);
  }
  if (argc > 2) return fail(exitUsage, "takes at most one option (see pelago-shot --help)");
  const std::string_view option = argc == 2 ? argv[1] : "";
  // The session bus (which desktop this is, the portal) speaks through Qt's event loop.
  QCoreApplication application(argc, argv);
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
  if (option == "--bind-keys") return bindKeys();
  if (option == "--unbind-keys") return unbindKeys();
  return fail(exitUsage, "unknown option " + std::string(option) + " (see pelago-shot --help)");
}
