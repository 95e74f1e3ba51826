// SPDX-License-Identifier: GPL-3.0-or-later
// The program's wake-up of the GUI thread with the main queue, as main() installs them: work from
// other threads runs on the GUI thread, also while a piece of work runs an event loop of its own (a
// modal drag), so that nothing waits for the user to end a drag.
#include "Dispatch/MainQueue.h"
#include "Dispatch/SerialQueue.h"
#include "Pelago/GuiWakeUp.h"

#include "TestApplication.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(GuiWakeUp, WorkFromOtherThreadsRunsWhileAPieceOfWorkRunsAnEventLoopOfItsOwn) {
  testing_support::application();
  pelago::GuiWakeUp wakeUp([] { Dispatch::MainQueue::drain(); });
  Dispatch::MainQueue::setWakeUp(wakeUp.signaller());
  const std::shared_ptr<void> unsetWakeUp(nullptr, [](void*) { Dispatch::MainQueue::setWakeUp(nullptr); });
  Dispatch::SerialQueue worker("Pelago.test");

  std::vector<std::string> order;
  QEventLoop outer;
  QTimer bound;  // a wake-up that does not come ends the loops instead of hanging the suite
  bound.setSingleShot(true);
  worker.sync([&] {
    Dispatch::MainQueue::post([&] {
      order.push_back("drag begins");
      QEventLoop drag;
      QObject::connect(&bound, &QTimer::timeout, &drag, &QEventLoop::quit);
      worker.async([&order, drag = QPointer<QEventLoop>(&drag)] {
        Dispatch::MainQueue::post([&order, drag] {
          order.push_back("posted during the drag");
          if (drag) drag->quit();
        });
      });
      drag.exec();
      order.push_back("drag ends");
      outer.quit();
    });
    Dispatch::MainQueue::post([&] { order.push_back("posted behind the drag"); });
  });
  QObject::connect(&bound, &QTimer::timeout, &outer, &QEventLoop::quit);
  bound.start(10s);
  outer.exec();
  worker.sync([] {});
  Dispatch::MainQueue::drain();  // what came too late, before what it refers to is gone
  EXPECT_EQ(order, (std::vector<std::string>{"drag begins", "posted behind the drag", "posted during the drag",
                                             "drag ends"}));
}

}  // namespace
