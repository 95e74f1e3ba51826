// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Login/DesktopEntry.h"

#include <algorithm>

namespace pelago::DesktopEntry {

namespace {

constexpr std::string_view groupName = "Desktop Entry";
constexpr std::string_view blanks = " \t";
// What a backslash escapes inside a quoted argument.
constexpr std::string_view quotedEscapes = "\"`$\\";

// Text of blanks alone makes both searches return npos: min() then removes everything at the
// front, and the back case yields an empty view.
std::string_view trimmed(std::string_view text, bool front, bool back) {
  if (front) text.remove_prefix(std::min(text.find_first_not_of(blanks), text.size()));
  if (back) {
    const size_t last = text.find_last_not_of(blanks);
    text = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
  }
  return text;
}

// Undoes the outermost layer only. A backslash at the very end has nothing to escape and is kept.
std::string unescapedString(std::string_view value) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': text += ' '; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case '\\': text += '\\'; break;
      default:  // not an escape of the format: kept as written
        text += '\\';
        text += value[i];
    }
  }
  return text;
}

std::string escapedString(std::string_view text) {
  std::string value;
  for (const char c : text) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

// "a%%b %U" becomes "a%b ": the doubled sign gives one, and the code vanishes with its letter. A
// final lone % stays.
std::string expandedFieldCodes(std::string_view exec) {
  std::string text;
  for (size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] != '%' || i + 1 == exec.size()) {
      text += exec[i];
    } else if (exec[++i] == '%') {
      text += '%';
    }
  }
  return text;
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

std::map<std::string, std::string> readGroup(std::string_view text) {
  std::map<std::string, std::string> values;
  bool inGroup = false;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; min() then keeps the removal within the text, and the loop
    // ends.
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimmed(line, true, false);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // Each header decides anew, and one without a closing bracket also leaves the group, so the
      // keys below it are ignored.
      inGroup = close != std::string_view::npos && line.substr(1, close - 1) == groupName;
      continue;
    }
    const size_t equals = line.find('=');
    if (!inGroup || equals == std::string_view::npos) continue;
    values[std::string(trimmed(line.substr(0, equals), false, true))] =
        unescapedString(trimmed(line.substr(equals + 1), true, false));
  }
  return values;
}

std::optional<std::string> execProgram(std::string_view exec) {
  // Field codes go first, over the whole line, so they are expanded inside quotes too.
  const std::string line = expandedFieldCodes(exec);
  size_t i = 0;
  while (i < line.size() && isSeparator(line[i])) ++i;
  if (i == line.size()) return std::nullopt;
  std::string program;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    // Quotes only switch the mode and may begin inside a word: a"b c"d is the single program ab
    // cd. Outside quotes a backslash takes any next character literally; inside, only the four in
    // quotedEscapes.
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && i + 1 < line.size() && (!quoted || quotedEscapes.find(line[i + 1]) != std::string_view::npos)) {
      program += line[++i];
    } else if (!quoted && isSeparator(c)) {
      break;
    } else {
      program += c;
    }
  }
  if (quoted) return std::nullopt;
  // May be empty: a value of "" is a present but empty argument, which
  // AutostartService::isExecutable() rejects.
  return program;
}

// Builds the layers in the reverse of the reading order. /opt/50%/a$b first becomes
// "/opt/50%%/a\$b", and escapedString() then doubles the backslash, giving "/opt/50%%/a\\$b".
// Escaping before quoting would leave the quoting backslashes single, and readGroup() could take
// them for string escapes.
std::string quotedExecArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (quotedEscapes.find(c) != std::string_view::npos) quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  return escapedString(quoted);
}

}  // namespace pelago::DesktopEntry
