// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Platform/Clipboard/WaylandPasteboardTransfer.h"

#include "Dispatch/Post.h"

#include <asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace pelago {

namespace {

constexpr qsizetype chunkBytes = 1 << 20;

void makeNonBlocking(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags >= 0) fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
}

// A write to a pipe whose reader is gone raises SIGPIPE on the writing thread, which would end the
// process. Blocked on this thread, the signal stays pending instead and the write fails with EPIPE;
// the pending signal is then taken back so that it never fires later.
void blockBrokenPipeSignalOnThisThread() {
  thread_local bool blocked = false;
  if (blocked) return;
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
  blocked = true;
}

void discardPendingBrokenPipeSignal() {
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  const timespec immediately{};
  while (sigtimedwait(&brokenPipe, nullptr, &immediately) == SIGPIPE) {
  }
}

}  // namespace

std::shared_ptr<PipeSender> PipeSender::start(asio::io_context& context, int descriptor, QByteArray bytes,
                                              std::chrono::milliseconds stallLimit, Completion done) {
  blockBrokenPipeSignalOnThisThread();
  makeNonBlocking(descriptor);
  std::shared_ptr<PipeSender> sender(new PipeSender(context, descriptor, std::move(bytes), stallLimit, std::move(done)));
  // Not here: the completion must find the owner done with start().
  asio::post(context, [sender] {
    if (sender->stream_) sender->writeSome();
  });
  return sender;
}

PipeSender::PipeSender(asio::io_context& context, int descriptor, QByteArray bytes,
                       std::chrono::milliseconds stallLimit, Completion done)
    : stream_(std::in_place, context, descriptor),
      stallTimer_(std::in_place, context),
      bytes_(std::move(bytes)),
      stallLimit_(stallLimit),
      done_(std::move(done)) {}

void PipeSender::writeSome() {
  while (stream_ && written_ < bytes_.size()) {
    const qsizetype length = std::min(bytes_.size() - written_, chunkBytes);
    const ssize_t wrote = ::write(stream_->native_handle(), bytes_.constData() + written_, static_cast<size_t>(length));
    if (wrote > 0) {
      written_ += wrote;
      progressSinceWatch_ = true;
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      watchForStall();
      stream_->async_wait(asio::posix::stream_descriptor::wait_write, [self = shared_from_this()](const std::error_code& error) {
        if (!error) self->writeSome();
      });
      return;
    }
    if (errno == EPIPE) discardPendingBrokenPipeSignal();
    finish(Outcome::readerGone);
    return;
  }
  if (stream_) finish(Outcome::delivered);
}

void PipeSender::watchForStall() {
  // The limit counts from the last progress: a reader that keeps taking data is never dropped.
  if (!progressSinceWatch_) return;
  progressSinceWatch_ = false;
  stallTimer_->expires_after(stallLimit_);
  stallTimer_->async_wait(Dispatch::bindWeak(weak_from_this(), [](PipeSender& sender, const std::error_code& error) {
    // Progress re-arms the timer, which aborts this wait: reaching here means none came.
    if (!error && sender.stream_) sender.finish(Outcome::stalled);
  }));
}

void PipeSender::finish(Outcome outcome) {
  Completion done = std::move(done_);
  close();
  if (done) done(outcome);
}

void PipeSender::close() {
  stream_.reset();  // closes the descriptor; a pending wait ends with operation_aborted
  stallTimer_.reset();
  done_ = nullptr;
}

std::shared_ptr<PipeReceiver> PipeReceiver::start(asio::io_context& context, int descriptor, qsizetype headBytes,
                                                  Completion done) {
  makeNonBlocking(descriptor);
  std::shared_ptr<PipeReceiver> receiver(new PipeReceiver(context, descriptor, headBytes, std::move(done)));
  asio::post(context, [receiver] {
    if (receiver->stream_) receiver->readSome();
  });
  return receiver;
}

PipeReceiver::PipeReceiver(asio::io_context& context, int descriptor, qsizetype headBytes, Completion done)
    : stream_(std::in_place, context, descriptor), headBytes_(std::max<qsizetype>(headBytes, 0)), done_(std::move(done)) {}

void PipeReceiver::readSome() {
  char buffer[64 * 1024];
  while (stream_) {
    const ssize_t got = ::read(stream_->native_handle(), buffer, sizeof buffer);
    if (got > 0) {
      const qsizetype kept = std::min<qsizetype>(got, headBytes_ - received_.head.size());
      if (kept > 0) received_.head.append(buffer, kept);
      received_.length += got;
      continue;
    }
    if (got == 0) {
      finish(std::move(received_));
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      stream_->async_wait(asio::posix::stream_descriptor::wait_read, [self = shared_from_this()](const std::error_code& error) {
        if (!error) self->readSome();
      });
      return;
    }
    finish(std::nullopt);
  }
}

void PipeReceiver::finish(std::optional<PasteboardPeek> result) {
  Completion done = std::move(done_);
  close();
  if (done) done(std::move(result));
}

void PipeReceiver::close() {
  stream_.reset();
  done_ = nullptr;
}

}  // namespace pelago
