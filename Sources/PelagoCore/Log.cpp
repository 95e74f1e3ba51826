// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Log.h"

#include "Dispatch/SerialQueue.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace pelago {

namespace {

std::mutex sinkMutex;
LogSink installedSink;

enum class WhenFull { wait, giveUp };

// Whole `text` to descriptor `fd`; false when the descriptor fails (a reader that went away: EPIPE).
// A descriptor someone made non-blocking is waited for, or given up on.
bool writeAll(int fd, std::string_view text, WhenFull whenFull) {
  while (!text.empty()) {
    const ssize_t done = write(fd, text.data(), text.size());
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && whenFull == WhenFull::wait) {
      pollfd ready{fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (done <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

// The lines on their way to standard output. Callers only append to a bounded buffer under a lock
// held for no longer than that; the queue "Pelago.log" writes the buffer out and is the only thread
// that ever waits for standard output (a terminal held with Ctrl-S, a pipe nobody reads). While the
// buffer is full every further line is dropped, until the queue takes the buffer; the queue then
// writes the lines it took and one line that counts the dropped ones.
class LogWriter {
 public:
  // Made on first use and never destroyed: its thread may be inside a write that never returns
  // when the process ends.
  static LogWriter& shared() {
    static LogWriter* const writer = [] {
      auto* made = new LogWriter;
      // A program that ends through exit() gives its last lines a moment to get out.
      std::atexit([] { flushLog(exitFlushTimeout); });
      return made;
    }();
    return *writer;
  }

  void add(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (dropping_ || pending_.size() + line.size() + 1 > pendingByteLimit) {
      dropping_ = true;
      ++dropped_;
      return;
    }
    pending_.append(line);
    pending_.push_back('\n');
    ++added_;
    if (!draining_) {
      draining_ = true;
      queue_.async([this] { drain(); });
    }
  }

  bool flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = added_;
    return written_.wait_for(lock, timeout, [&] { return writtenCount_ >= target; });
  }

 private:
  // A pipe's buffer: what a reader that stalls holds back at most.
  static constexpr std::size_t pendingByteLimit = 64 * 1024;
  static constexpr std::chrono::milliseconds exitFlushTimeout{500};

  // On the queue: writes batches until none is left.
  void drain() {
    for (;;) {
      std::string batch;
      std::uint64_t dropped = 0;
      std::uint64_t through = 0;
      {
        std::lock_guard lock(mutex_);
        if (pending_.empty() && dropped_ == 0) {
          draining_ = false;
          return;
        }
        batch.swap(pending_);
        dropped = dropped_;
        dropped_ = 0;
        dropping_ = false;
        through = added_;
      }
      // Every line dropped came after the lines of the batch, once the buffer was full.
      if (dropped > 0) batch += std::to_string(dropped) + (dropped == 1 ? " line dropped\n" : " lines dropped\n");
      // A failed write (EPIPE, a full disk) loses the batch, never the program.
      writeAll(STDOUT_FILENO, batch, WhenFull::wait);
      {
        std::lock_guard lock(mutex_);
        writtenCount_ = through;
      }
      written_.notify_all();
    }
  }

  Dispatch::SerialQueue queue_{"Pelago.log", Dispatch::QualityOfService::utility};
  std::mutex mutex_;
  std::condition_variable written_;
  std::string pending_;
  std::uint64_t added_ = 0;         // lines taken into the buffer, ever
  std::uint64_t writtenCount_ = 0;  // of those, the ones written or lost to a failed write
  std::uint64_t dropped_ = 0;       // since the last batch
  bool dropping_ = false;
  bool draining_ = false;
};

// Characters that are valid text but act on how a terminal or an editor shows the line: the C1
// controls, the line and paragraph separators (a new line to many viewers) and the bidirectional
// embeddings, overrides and isolates (which reorder what follows them, so a name could show as
// another).
bool isFormatControl(char32_t value) {
  return (value >= 0x80 && value <= 0x9F) || value == 0x2028 || value == 0x2029 ||
         (value >= 0x202A && value <= 0x202E) || (value >= 0x2066 && value <= 0x2069);
}

// The length of the valid UTF-8 sequence of a printable character at the start of `text`; 0 when
// the first byte starts none (a stray byte, an overlong form, a surrogate, beyond U+10FFFF, cut
// short) or the character is a format control (isFormatControl).
std::size_t printableSequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (byte(i) & 0x3Fu);
  }
  const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  if (overlong || surrogate || isFormatControl(value) || value > 0x10FFFF) return 0;
  return length;
}

void appendHexEscape(std::string& out, unsigned char byte) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\x";
  out += digits[byte >> 4];
  out += digits[byte & 0x0Fu];
}

}  // namespace

std::string escapedForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80) {
      if (const std::size_t length = printableSequenceLength(text.substr(at))) {
        out.append(text.substr(at, length));
        at += length;
      } else {
        appendHexEscape(out, byte);
        ++at;
      }
      continue;
    }
    switch (byte) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          appendHexEscape(out, byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++at;
  }
  return out;
}

void logLine(std::string_view line) {
  const std::string text = escapedForLog(line);
  {
    std::lock_guard lock(sinkMutex);
    if (installedSink) {
      installedSink(text);
      return;
    }
  }
  LogWriter::shared().add(text);
}

bool flushLog(std::chrono::milliseconds timeout) { return LogWriter::shared().flush(timeout); }

void openClosedStandardDescriptors() {
  for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
    if (fcntl(standard, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as the lower ones are open by now. Not close-on-exec, as
    // standard descriptors are inherited.
    const int opened = open("/dev/null", standard == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != standard) {
      dup2(opened, standard);
      close(opened);
    }
  }
}

void keepStandardErrorForOwnLines() {
  // glibc's stdin, stdout and stderr are plain variables a program may set: every library that
  // prints to stderr reads this one. A stream of our own that discards needs no /dev/null.
  static const cookie_io_functions_t discard{
      nullptr, [](void*, const char*, size_t size) { return static_cast<ssize_t>(size); }, nullptr, nullptr};
  if (FILE* nowhere = fopencookie(nullptr, "w", discard)) stderr = nowhere;
  // C++ streams write to the stdio stream they were made with, so they are turned off themselves.
  std::cerr.setstate(std::ios::badbit);
  std::clog.setstate(std::ios::badbit);
}

void errorLine(std::string_view line) {
  // A failure that cannot be said has nowhere else to go; the caller does not wait for a reader.
  writeAll(STDERR_FILENO, escapedForLog(line) + '\n', WhenFull::giveUp);
}

void setLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex);
  installedSink = std::move(sink);
}

}  // namespace pelago
