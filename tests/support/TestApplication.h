// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one QApplication of a widget suite, set up as the program sets up its own: the calling thread
// becomes the main queue's, closing the last window does not quit, and Qt's image limits are the
// program's. Header only: the suites that include it link Qt's Widgets module and PelagoCore.
#include "Dispatch/MainQueue.h"
#include "PelagoCore/Platform/Images/Images.h"

#include <QApplication>

#include <cstdlib>

namespace testing_support {

// Made on first use, on the calling thread, on the platform CTest names (offscreen) unless the suite
// chose another before. `scaleFactor`, when given on first use, sets QT_SCALE_FACTOR, so that a suite
// can run at the pixel density of a high-resolution screen.
inline QApplication& application(const char* scaleFactor = nullptr) {
  static int argc = 1;
  static char name[] = "PelagoTests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [&] {
    if (scaleFactor != nullptr) setenv("QT_SCALE_FACTOR", scaleFactor, 1);
    auto* made = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    pelago::installImageLimits();
    Dispatch::MainQueue::bindToCurrentThread();
    return made;
  }();
  return *app;
}

}  // namespace testing_support
