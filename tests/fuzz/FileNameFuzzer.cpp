// SPDX-License-Identifier: GPL-3.0-or-later
// File names, as any bytes, into log lines and file URLs: the escaped line holds no control
// character (C0, DEL or C1) and is valid UTF-8, and its escapes read back give the name's bytes;
// the URL is printable ASCII whose escapes decode to the path's bytes, and a QUrl made of it (as a
// drag carries it) writes it back unchanged.
#include "FuzzSupport.h"

#include "PelagoCore/Log.h"
#include "PelagoCore/Platform/Files/Files.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <string>
#include <string_view>

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes a log line's escapes stand for; none when an escape is malformed.
std::optional<std::string> unescaped(std::string_view line) {
  std::string bytes;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line[at] != '\\') {
      bytes += line[at];
      continue;
    }
    if (++at == line.size()) return std::nullopt;
    switch (line[at]) {
      case '\\': bytes += '\\'; break;
      case 'n': bytes += '\n'; break;
      case 'r': bytes += '\r'; break;
      case 't': bytes += '\t'; break;
      case 'x': {
        if (at + 2 >= line.size()) return std::nullopt;
        const int high = hexDigit(line[at + 1]);
        const int low = hexDigit(line[at + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        at += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return bytes;
}

void checkLogLine(std::string_view name) {
  const std::string line = pelago::escapedForLog(name);
  const QByteArray bytes = QByteArray::fromStdString(line);
  const QString text = QString::fromUtf8(bytes);
  if (text.toUtf8() != bytes) fuzz_support::fail("a log line that is no valid UTF-8");
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029 || (u >= 0x202a && u <= 0x202e) ||
        (u >= 0x2066 && u <= 0x2069)) {
      fuzz_support::fail("a control character in a log line");
    }
  }
  if (unescaped(line) != std::string(name)) fuzz_support::fail("the escapes do not give the name back");
}

void checkFileURL(const std::string& path) {
  const QString url = pelago::fileURLString(path);
  for (const QChar c : url) {
    if (c.unicode() <= 0x20 || c.unicode() >= 0x7f) fuzz_support::fail("a file URL that is no printable ASCII");
  }
  if (!url.startsWith(QStringLiteral("file://"))) fuzz_support::fail("no file URL");
  if (QByteArray::fromPercentEncoding(url.mid(7).toLatin1()).toStdString() != path) {
    fuzz_support::fail("the file URL does not decode to the path");
  }
  if (pelago::fileURL(path).toEncoded() != url.toLatin1()) fuzz_support::fail("QUrl changes the file URL");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkLogLine(input);
  // A path holds no NUL; as an absolute path, the input stands for a file of any name and folder.
  std::string path = "/";
  for (const char c : input) {
    if (c != '\0') path += c;
  }
  checkFileURL(path);
  return 0;
}
