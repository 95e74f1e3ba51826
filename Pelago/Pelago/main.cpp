// SPDX-License-Identifier: GPL-3.0-or-later
// The process entry: one instance per user, then the tray application's event loop.
#include "Dispatch/MainQueue.h"
#include "Pelago/CommandLine.h"
#include "Pelago/GuiWakeUp.h"
#include "Pelago/PelagoApp.h"
#include "Pelago/QtPlugins.h"
#include "Pelago/Translations.h"
#include "PelagoCore/Platform/Clipboard/SessionPlatform.h"
#include "PelagoCore/Error.h"
#include "PelagoCore/Log.h"
#include "PelagoCore/Platform/Images/Images.h"
#include "PelagoCore/Platform/Session/DesktopSession.h"
#include "SingleInstanceLock/SingleInstanceLock.h"

#include <QApplication>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace pelago::PelagoMain {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The display the application object connects to, for the lines that say it could not or lost it.
std::string requestedDisplay() {
  const std::string platform = requestedPlatform();
  if (platform.starts_with("wayland")) {
    const std::string name = environment("WAYLAND_DISPLAY");
    return "Wayland display " + (name.empty() ? std::string("wayland-0") : name);
  }
  if (platform != "xcb") return "platform " + platform;
  return "display " + environment("DISPLAY");
}

// True while the application object is being made: Qt's one fatal error then is a platform that
// could not start: its plug-in is missing, or the display could not be opened.
std::atomic<bool> openingDisplay{false};

// Standard output carries only the program's own log, and standard error only what ends the
// program: Qt's fatal messages still say why before it aborts, and a display that cannot be opened
// is one line and exit status 1 instead of Qt's abort and its advice to reinstall.
void dropQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtFatalMsg) return;
  if (openingDisplay.load()) {
    const std::optional<std::string> missing = missingPlatformPluginLine(requestedPlatform());
    errorLine(missing ? *missing : "Pelago error: cannot open " + requestedDisplay() + ".");
    std::_Exit(1);
  }
  errorLine("Pelago error: " + message.toStdString());
}

// Qt ends the process with exit(1) when the connection to the display breaks (the X server or the
// compositor died). Nothing else calls exit() while the application runs, since the normal end is
// _Exit: this says why in one line and ends at once, so that no background queue meets the
// destructors of the process's statics. The lock goes with the process.
void reportLostDisplay() {
  static const std::string line = "Pelago error: lost the connection to " + requestedDisplay() + ".";
  std::atexit([] {
    errorLine(line);
    std::_Exit(1);
  });
}

// A closed standard output (a log reader that ended, a journal restart) makes writes fail with
// EPIPE instead of ending the process. A handler that does nothing rather than SIG_IGN: an ignored
// signal stays ignored in the programs Pelago starts, a handler is reset for them.
void surviveClosedOutput() {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &action, nullptr);
}

// A tray program needs a desktop to show in; without one Qt would abort with a misleading advice.
// An explicitly chosen platform (offscreen, say) is the user's decision.
bool hasGraphicalSession() { return displayServer() != DisplayServer::none || !environment("QT_QPA_PLATFORM").empty(); }

// Runs the tray application until it quits; the termination path has run when this returns, and the
// application object is gone.
void run(int argc, char** argv, std::shared_ptr<SingleInstanceLock> lock) {
  const char* qtMessages = std::getenv("PELAGO_QT_MESSAGES");
  if (qtMessages == nullptr || std::strcmp(qtMessages, "1") != 0) {
    // The image libraries print on standard error for every damaged file; it carries our lines only.
    keepStandardErrorForOwnLines();
    qInstallMessageHandler(dropQtMessage);
  }
  const bool choseXWayland = preferXWayland();
  openingDisplay.store(true);
  QApplication application(argc, argv);
  openingDisplay.store(false);
  reportLostDisplay();
  // Programs Pelago starts (the file manager, the session settings) keep the session's own platform.
  if (choseXWayland) unsetenv("QT_QPA_PLATFORM");
  QApplication::setApplicationName(QStringLiteral("Pelago"));
  QApplication::setQuitOnLastWindowClosed(false);
  installImageLimits();
  installTranslations();
  for (const std::string& line : missingImageFormatLines()) errorLine(line);

  Dispatch::MainQueue::bindToCurrentThread();
  GuiWakeUp mainQueueWakeUp([] { Dispatch::MainQueue::drain(); });
  Dispatch::MainQueue::setWakeUp(mainQueueWakeUp.signaller());
  routeTerminationSignals([] { QCoreApplication::quit(); });

  // The termination order is PelagoApp::applicationWillTerminate()'s.
  std::shared_ptr<PelagoApp> controller = PelagoApp::make(std::move(lock), {.pasteboard = sessionPasteboard()});
  controller->applicationDidFinishLaunching();
  QApplication::exec();
  controller->applicationWillTerminate();
  controller.reset();
}

}  // namespace

int main(int argc, char** argv) {
  openClosedStandardDescriptors();
  surviveClosedOutput();
  std::setbuf(stdout, nullptr);
  if (const std::optional<int> status = CommandLine::handle(argc, argv)) return *status;

  std::shared_ptr<SingleInstanceLock> lock;
  try {
    lock = SingleInstanceLock::acquire();
  } catch (const Error& error) {
    const std::string line = "Pelago error: cannot acquire instance lock: " + error.description() + "\n";
    std::fputs(line.c_str(), stderr);
    std::exit(1);
  }
  if (!lock) {
    logLine("Pelago is already running.");
    return 0;
  }

  if (!hasGraphicalSession()) {
    std::fputs("Pelago error: no graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set.\n", stderr);
    return 1;
  }
  try {
    run(argc, argv, std::move(lock));
  } catch (const Error& error) {
    // What the start cannot do without (an eventfd when descriptors ran out) ends it with the reason.
    errorLine("Pelago error: cannot start: " + error.description());
    std::_Exit(1);
  }
  // A queue may still be finishing a decode whose result nobody takes: its thread must not meet the
  // destructors of the process's statics (the image plugins, the main queue's inbox). Everything of
  // ours has been shut down, so the process ends here, once the last lines are out (or soon: output
  // that does not move holds no one up).
  flushLog(std::chrono::milliseconds(250));
  std::_Exit(0);
}

}  // namespace pelago::PelagoMain

int main(int argc, char** argv) { return pelago::PelagoMain::main(argc, argv); }
