#include "PelagoCore/Log.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <unistd.h>

namespace pelago {

namespace {

// The lock guards the sink only; stdio's own lock keeps a line whole against other writers of stdout.
std::mutex sinkMutex;
LogSink installedSink;

// The length of the valid UTF-8 sequence of a printable character at the start of `text`; 0 when
// the first byte starts none (a stray byte, an overlong form, a surrogate, beyond U+10FFFF, cut
// short) or the character is a C1 control.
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
  const bool c1Control = value >= 0x80 && value <= 0x9F;
  if (overlong || surrogate || c1Control || value > 0x10FFFF) return 0;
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
  std::string text = escapedForLog(line);
  {
    std::lock_guard lock(sinkMutex);
    if (installedSink) {
      installedSink(text);
      return;
    }
  }
  text.push_back('\n');
  // A reader that went away (EPIPE) or a full disk loses the line, never the program; the stream's
  // error flag is cleared so that every later line is tried on its own.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) std::clearerr(stdout);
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
  const std::string text = escapedForLog(line) + '\n';
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t done = write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;  // nowhere to say it
    written += static_cast<std::size_t>(done);
  }
}

void setLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex);
  installedSink = std::move(sink);
}

}  // namespace pelago
