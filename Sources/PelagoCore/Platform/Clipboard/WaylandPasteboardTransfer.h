// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two ends of a Wayland clipboard transfer: clipboard bytes moved through a pipe without ever
// blocking the serial queue that runs them, so one slow or stuck peer holds up nobody else.
//
// Threads: start(), close() and the completions run on the thread of the io_context given (a
// Dispatch::SerialQueue's context()). Each transfer owns its descriptor and closes it when it ends.
// A transfer keeps itself alive while it waits; its owner still has to close() every transfer that
// has not ended before the queue goes away (descriptors and timers must not outlive their context).
// The completion runs at most once, never inside start() and never after close().
#include "PelagoCore/Platform/Clipboard/Pasteboard.h"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pelago {

// Writes `bytes` to a pipe or socket as fast as its reader takes them.
class PipeSender : public std::enable_shared_from_this<PipeSender> {
 public:
  enum class Outcome { delivered, readerGone, stalled };
  using Completion = std::function<void(Outcome)>;

  // Sends everything to `descriptor` (made non-blocking here). Ends once all is written, when the
  // reader has closed its end, or when the reader has taken nothing for `stallLimit`. A reader that
  // is gone never raises SIGPIPE on the process.
  static std::shared_ptr<PipeSender> start(asio::io_context& context, int descriptor, QByteArray bytes,
                                           std::chrono::milliseconds stallLimit, Completion done);
  // Ends the transfer now, without the completion.
  void close();

 private:
  PipeSender(asio::io_context& context, int descriptor, QByteArray bytes, std::chrono::milliseconds stallLimit,
             Completion done);
  void writeSome();
  void watchForStall();
  void finish(Outcome outcome);

  std::optional<asio::posix::stream_descriptor> stream_;
  std::optional<asio::steady_timer> stallTimer_;
  const QByteArray bytes_;
  qsizetype written_ = 0;
  const std::chrono::milliseconds stallLimit_;
  bool progressSinceWatch_ = true;
  Completion done_;
};

// Reads a pipe to its end, keeping the first `headBytes` bytes and counting all of them.
class PipeReceiver : public std::enable_shared_from_this<PipeReceiver> {
 public:
  // The head and the length at the end of the data; none when reading fails.
  using Completion = std::function<void(std::optional<PasteboardPeek>)>;

  // Reads `descriptor` (made non-blocking here) until its writer closes it. There is no time limit
  // here: the owner close()s a transfer that takes too long.
  static std::shared_ptr<PipeReceiver> start(asio::io_context& context, int descriptor, qsizetype headBytes,
                                             Completion done);
  // Ends the transfer now, without the completion.
  void close();

 private:
  PipeReceiver(asio::io_context& context, int descriptor, qsizetype headBytes, Completion done);
  void readSome();
  void finish(std::optional<PasteboardPeek> result);

  std::optional<asio::posix::stream_descriptor> stream_;
  const qsizetype headBytes_;
  PasteboardPeek received_;
  Completion done_;
};

}  // namespace pelago
