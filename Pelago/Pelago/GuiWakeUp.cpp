// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/GuiWakeUp.h"

#include "PelagoCore/Error.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pelago {

namespace {

void signal(int descriptor) {
  const std::uint64_t one = 1;
  // A full counter (never reached in practice) already means "wake up": the result does not matter.
  [[maybe_unused]] const ssize_t written = write(descriptor, &one, sizeof one);
}

std::atomic<int> terminationDescriptor{-1};

void onTerminationSignal(int) {
  const int savedErrno = errno;
  signal(terminationDescriptor.load());
  errno = savedErrno;
}

}  // namespace

struct GuiWakeUp::Descriptor {
  Descriptor() : value(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (value < 0) throw Error::posix(errno, "eventfd");
  }
  ~Descriptor() { close(value); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  const int value;
};

GuiWakeUp::GuiWakeUp(std::function<void()> handler, QObject* parent)
    : QObject(parent),
      descriptor_(std::make_shared<Descriptor>()),
      notifier_(new QSocketNotifier(descriptor_->value, QSocketNotifier::Read, this)),
      handler_(std::move(handler)) {
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(descriptor_->value, &count, sizeof count);
    handler_();
  });
}

GuiWakeUp::~GuiWakeUp() { notifier_->setEnabled(false); }

std::function<void()> GuiWakeUp::signaller() const {
  return [descriptor = descriptor_] { signal(descriptor->value); };
}

int GuiWakeUp::descriptor() const { return descriptor_->value; }

void routeTerminationSignals(std::function<void()> onSignal) {
  auto* wakeUp = new GuiWakeUp(std::move(onSignal), QCoreApplication::instance());
  // A signal may arrive at any moment until the process has ended: the descriptor outlives the
  // application object, through a signaller that is never destroyed.
  static const std::function<void()> keepsDescriptorOpen = wakeUp->signaller();
  terminationDescriptor.store(wakeUp->descriptor());
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) sigaction(number, &action, nullptr);
}

}  // namespace pelago
