// The process entry: one instance per user, then the tray application's event loop.
#include "Dispatch/MainQueue.h"
#include "Pelago/GuiWakeUp.h"
#include "Pelago/PelagoApp.h"
#include "Pelago/SessionPlatform.h"
#include "PelagoCore/Error.h"
#include "PelagoCore/Log.h"
#include "PelagoCore/Platform/Images.h"
#include "PelagoCore/Platform/QtPasteboard.h"
#include "SingleInstanceLock/SingleInstanceLock.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pelago::PelagoMain {

namespace {

// Standard output carries only the program's own log, and standard error only what ends the
// program: Qt's fatal messages (no display to connect to, say) still say why before it aborts.
void dropQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtFatalMsg) return;
  std::fputs(("Pelago error: " + message.toLocal8Bit().toStdString() + "\n").c_str(), stderr);
}

// A tray program needs a desktop to show in; without one Qt would abort with a misleading advice.
// An explicitly chosen platform (offscreen, say) is the user's decision.
bool hasGraphicalSession() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Runs the tray application until it quits; the termination path has run when this returns, and the
// application object is gone.
void run(int argc, char** argv, std::shared_ptr<SingleInstanceLock> lock) {
  const char* qtMessages = std::getenv("PELAGO_QT_MESSAGES");
  if (qtMessages == nullptr || std::strcmp(qtMessages, "1") != 0) qInstallMessageHandler(dropQtMessage);
  const bool choseXWayland = preferXWayland();
  QApplication application(argc, argv);
  // Programs Pelago starts (the file manager, the session settings) keep the session's own platform.
  if (choseXWayland) unsetenv("QT_QPA_PLATFORM");
  QApplication::setApplicationName(QStringLiteral("Pelago"));
  QApplication::setQuitOnLastWindowClosed(false);
  installImageLimits();

  Dispatch::MainQueue::bindToCurrentThread();
  GuiWakeUp mainQueueWakeUp([] { Dispatch::MainQueue::drain(); });
  Dispatch::MainQueue::setWakeUp(mainQueueWakeUp.signaller());
  routeTerminationSignals([] { QCoreApplication::quit(); });

  // Never destroyed (the process ends with _Exit): a menu copy still returning on its queue during
  // shut-down may hold a reference, and the clipboard must not be destroyed off the GUI thread.
  static const auto clipboard = std::make_shared<QtPasteboard>();
  std::shared_ptr<PelagoApp> controller = PelagoApp::make(std::move(lock), {.pasteboard = clipboard});
  controller->applicationDidFinishLaunching();
  QApplication::exec();
  controller->applicationWillTerminate();
  controller.reset();
}

}  // namespace

int main(int argc, char** argv) {
  std::setbuf(stdout, nullptr);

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
  run(argc, argv, std::move(lock));
  // A queue may still be finishing a decode whose result nobody takes: its thread must not meet the
  // destructors of the process's statics (the image plugins, the main queue's inbox). Everything of
  // ours has been shut down and standard output is unbuffered, so the process ends here.
  std::_Exit(0);
}

}  // namespace pelago::PelagoMain

int main(int argc, char** argv) { return pelago::PelagoMain::main(argc, argv); }
