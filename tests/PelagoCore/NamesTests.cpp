// SPDX-License-Identifier: GPL-3.0-or-later
// File names are bytes that whoever made the file chose: log lines show them escaped, one event to
// a line, and file URLs name the very file, whatever the bytes.
#include "PelagoCore/Log.h"
#include "PelagoCore/Platform/Files/Files.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row is one input with the exact text it must become. Newline, carriage return, tab and
// backslash get two-character escapes; other escaped bytes become \x and two hex digits, byte by
// byte, so U+2028 turns into three escapes.
TEST(LogEscapes, MakeEveryControlAndStrayByteVisible) {
  const struct {
    const char* name;
    // A std::string, because the NUL row needs its length given as 4: built from the literal alone
    // it would end after "a".
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain text and valid UTF-8", "Shot \u00e9\u2014\U0001F600.png", "Shot \u00e9\u2014\U0001F600.png"},
      {"a forged line", "evil\nCopied: forged.png \u2014 9.99 MB\nx.png", "evil\\nCopied: forged.png \u2014 9.99 MB\\nx.png"},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
      {"escape sequences", "\x1b[2J\x07", "\\x1b[2J\\x07"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"a backslash, so escapes stay unambiguous", "a\\nb", "a\\\\nb"},
      {"C1 control (a terminal's CSI)", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9c"},
      {"a right-to-left override that shows gnp.exe as exe.png", "Shot \u202egnp.exe", "Shot \\xe2\\x80\\xaegnp.exe"},
      {"every bidirectional embedding, override and isolate",
       "\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069",
       "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"
       "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},
      {"their neighbours stay text", "\u2027\u202f\u2065\u206a", "\u2027\u202f\u2065\u206a"},
      {"bytes of no UTF-8", "bad\xff\xfe.png", "bad\\xff\\xfe.png"},
      {"Latin-1", "Caf\xe9", "Caf\\xe9"},
      {"overlong form", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"cut short at the end", "\xe2\x80", "\\xe2\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(pelago::escapedForLog(c.text), c.escaped) << c.name;
}

TEST(LogEscapes, EveryLineIsWrittenEscaped) {
  std::vector<std::string> lines;
  // Copies each view into a string of its own, so the check below does not depend on how long the
  // logged bytes live.
  pelago::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
  pelago::logLine("Copied: evil\nCopied: forged.png \u2014 9.99 MB\nx.png \u2014 0.00 MB");
  // The sink refers to the local vector, so it has to be replaced before the test returns.
  pelago::setLogSink({});
  // Comparing the whole vector also checks the count: one call with two newlines gives one line.
  EXPECT_EQ(lines, std::vector<std::string>{"Copied: evil\\nCopied: forged.png \u2014 9.99 MB\\nx.png \u2014 0.00 MB"});
}

// The bytes the escapes of a file URL stand for.
std::string decodedPath(const QString& url) {
  EXPECT_TRUE(url.startsWith(QStringLiteral("file://"))) << url.toStdString();
  return QByteArray::fromPercentEncoding(url.mid(7).toLatin1()).toStdString();
}

TEST(FileURLs, AreWhatQtWritesForText) {
  std::string everyPrintable;
  for (char c = ' '; c < 0x7f; ++c) {
    // A slash would separate folders instead of being part of the name, so 94 of the 95 characters
    // from 0x20 to 0x7e remain.
    if (c != '/') everyPrintable += c;
  }
  for (const std::string& path : {std::string("/home/me/Desktop/Shot 1.png"), "/tmp/" + everyPrintable,
                                  std::string("/tmp/Caf\u00e9 \u2014 \U0001F600/Bild.png")}) {
    // QUrl can serve as the reference here because these paths are valid UTF-8 and survive the
    // conversion to QString.
    const QString expected = QString::fromLatin1(QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded());
    EXPECT_EQ(pelago::fileURLString(path), expected) << path;
    EXPECT_EQ(decodedPath(pelago::fileURLString(path)), path);
    EXPECT_EQ(pelago::fileURL(path).toEncoded(), expected.toLatin1()) << path;
  }
}

TEST(FileURLs, NameTheFileWhateverItsBytes) {
  // Two paths that are not UTF-8, a percent sign that must not pass for the start of an escape,
  // and a newline.
  for (const std::string& path : {std::string("/tmp/bad\xff\xfe.png"), std::string("/home/me/Caf\xe9/Shot.png"),
                                  std::string("/tmp/100%.png"), std::string("/tmp/a\nb.png")}) {
    const QString url = pelago::fileURLString(path);
    EXPECT_EQ(decodedPath(url), path) << url.toStdString();
    // Both bounds are exclusive: 0x21 to 0x7e pass, so no space, control or non-ASCII character
    // does.
    for (const QChar c : url) EXPECT_TRUE(c.unicode() > ' ' && c.unicode() < 0x7f) << url.toStdString();
    // A drag carries the QUrl: it keeps escapes that decode to no text.
    EXPECT_EQ(pelago::fileURL(path).toEncoded(), url.toLatin1());
  }
  // Pins the hex digits to upper case, which the round trip above would not notice.
  EXPECT_EQ(pelago::fileURLString("/tmp/bad\xff\xfe.png"), QStringLiteral("file:///tmp/bad%FF%FE.png"));
}

}  // namespace
