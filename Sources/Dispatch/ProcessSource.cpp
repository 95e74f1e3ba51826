// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dispatch/ProcessSource.h"

#include <asio/posix/stream_descriptor.hpp>

#include <atomic>
#include <cerrno>
#include <sys/wait.h>

namespace Dispatch {

// Held by the pending wait and by the cancellation posted to the queue; a self-owning source's
// state is held by its pending wait alone. The stream and the handler are only touched on the
// queue, the flag from any thread.
struct ProcessSource::State : std::enable_shared_from_this<ProcessSource::State> {
  State(asio::io_context& context, pid_t child, int pidfd, EndHandler onEnd)
      : stream(context, pidfd), pid(child), endHandler(std::move(onEnd)) {}

  // A pidfd becomes readable once its process has ended.
  void wait() {
    stream.async_wait(asio::posix::stream_descriptor::wait_read, [self = shared_from_this()](const std::error_code& error) {
      if (self->cancelled.load() || error) return;
      int status = 0;
      pid_t ended = -1;
      do {
        ended = waitpid(self->pid, &status, WNOHANG);
      } while (ended < 0 && errno == EINTR);
      if (ended == 0) {  // readable but not yet reapable: wait again
        self->wait();
        return;
      }
      EndHandler handler = std::move(self->endHandler);
      self->finish();
      if (handler && ended == self->pid) handler(status);
    });
  }

  void finish() {
    std::error_code ignored;
    stream.close(ignored);  // also ends the pending wait
    endHandler = nullptr;
  }

  asio::posix::stream_descriptor stream;
  pid_t pid;
  EndHandler endHandler;
  std::atomic<bool> cancelled{false};
};

ProcessSource::ProcessSource(std::shared_ptr<SerialQueue> queue, pid_t pid, int pidfd, EndHandler onEnd)
    : queue_(std::move(queue)), state_(std::make_shared<State>(queue_->context(), pid, pidfd, std::move(onEnd))) {}

ProcessSource::~ProcessSource() { cancel(); }

void ProcessSource::resume() {
  queue_->async([state = state_] {
    if (!state->cancelled.load()) state->wait();
  });
}

void ProcessSource::cancel() {
  if (state_->cancelled.exchange(true)) return;
  queue_->async([state = state_] { state->finish(); });
}

void ProcessSource::watch(std::shared_ptr<SerialQueue> queue, pid_t pid, int pidfd, EndHandler onEnd) {
  auto state = std::make_shared<State>(queue->context(), pid, pidfd, std::move(onEnd));
  queue->async([state = std::move(state)] { state->wait(); });
}

}  // namespace Dispatch
