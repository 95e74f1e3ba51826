// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyState.h"

#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files/Preferences.h"

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <unistd.h>

namespace pelago::shot {

namespace {

// Keeps the record of changed settings as a text file: comment lines, a [group] line for each
// desktop, and one change= line per setting. encodeChange and decodeChange translate single lines,
// with fields separated by tabs and escaped so that no value can break a line or field apart. load
// builds the groups from the file and save writes them all back, so a caller loads, calls record
// or forget, and must then save for the change to last.
constexpr const char* header =
    "# What pelago-shot --bind-keys changed, so that pelago-shot --unbind-keys can put it back.\n"
    "# Written by pelago-shot; edits are not needed.\n";

// A field of a change line: backslash, tab and line breaks escaped; a value is "-" when none and
// "=" followed by the text when set.
std::string escape(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\t': escaped += "\\t"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// The strict inverse of escape: an unknown escape such as \x, or a backslash at the very end,
// gives none rather than a guess, and load reports the line as an error.
std::optional<std::string> unescape(const std::string& field) {
  std::string text;
  for (size_t at = 0; at < field.size(); ++at) {
    if (field[at] != '\\') {
      text += field[at];
      continue;
    }
    if (++at == field.size()) return std::nullopt;
    switch (field[at]) {
      case '\\': text += '\\'; break;
      case 't': text += '\t'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      default: return std::nullopt;
    }
  }
  return text;
}

// The leading "=" keeps an unset value apart from text that looks like one: unset is "-", an empty
// string is "=", and the text "-" is "=-".
std::string encodeValue(const std::optional<std::string>& value) { return value ? "=" + escape(*value) : "-"; }

// Two levels of optional: the outer one is none when the field does not parse, the inner one is
// none when the field says that the setting had no value.
std::optional<std::optional<std::string>> decodeValue(const std::string& field) {
  if (field == "-") return std::optional<std::string>();
  if (field.empty() || field.front() != '=') return std::nullopt;
  auto text = unescape(field.substr(1));
  if (!text) return std::nullopt;
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

// For an address of the words bool and /a, no value before and true after, the fields following
// change= are bool, /a, - and =true.
std::string encodeChange(const SettingChange& change) {
  std::string line = "change=";
  for (const std::string& word : change.address) line += escape(word) + "\t";
  return line + encodeValue(change.before) + "\t" + encodeValue(change.after);
}

std::optional<SettingChange> decodeChange(const std::string& line) {
  constexpr std::string_view prefix = "change=";
  if (line.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::vector<std::string> fields;
  size_t start = prefix.size();
  // The text after the last tab is a field too, and empty fields are kept, so that the count below
  // is exact.
  for (size_t tab = line.find('\t', start);; start = tab + 1, tab = line.find('\t', start)) {
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
  }
  // The least a line can hold is one address word and the two values.
  if (fields.size() < 3) return std::nullopt;
  SettingChange change;
  // Addresses differ in length, so the values are taken from the end: of five fields, the first
  // three are the address, then come before and after.
  for (size_t i = 0; i + 2 < fields.size(); ++i) {
    auto word = unescape(fields[i]);
    if (!word) return std::nullopt;
    change.address.push_back(std::move(*word));
  }
  auto before = decodeValue(fields[fields.size() - 2]);
  auto after = decodeValue(fields.back());
  if (!before || !after) return std::nullopt;
  change.before = std::move(*before);
  change.after = std::move(*after);
  return change;
}

std::filesystem::path KeyState::file() { return configHome() / "pelago-shot" / "key-bindings"; }

KeyState KeyState::load() {
  const std::filesystem::path path = file();
  const Result<std::string> read = readSettingsFile(path);
  KeyState state;
  if (!read) {
    // A missing file means that nothing is bound; other read errors must not pass for that, or the
    // next save would overwrite the record.
    if (isNoSuchFile(read.error())) return state;
    throw KeyBindingError("cannot read " + path.string() + " (not a regular file of at most 64 KB)");
  }
  std::istringstream in(*read);
  std::string line;
  std::string group;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      group = line.substr(1, line.size() - 2);
      continue;
    }
    // A change line ahead of any [group] line belongs to no desktop and is refused like one that
    // does not parse.
    std::optional<SettingChange> change = group.empty() ? std::nullopt : decodeChange(line);
    if (!change) throw KeyBindingError(path.string() + ", line " + std::to_string(number) + ": not a saved setting");
    state.groups_[group].push_back(std::move(*change));
  }
  return state;
}

const std::vector<SettingChange>& KeyState::changes(const std::string& group) const {
  // Lives as long as the program, so that a reference can be returned for an unknown group. A
  // reference to a kept group lasts only until forget erases it.
  static const std::vector<SettingChange> none;
  const auto found = groups_.find(group);
  return found != groups_.end() ? found->second : none;
}

void KeyState::record(const std::string& group, const SettingChange& change) {
  std::vector<SettingChange>& changes = groups_[group];
  for (SettingChange& kept : changes) {
    // If a setting went from A to B in one run and from B to C in a later one, the entry becomes A
    // to C, and undoing it leads back to A.
    if (kept.address == change.address) {
      kept.after = change.after;
      return;
    }
  }
  changes.push_back(change);
}

void KeyState::forget(const std::string& group) { groups_.erase(group); }

void KeyState::save() const {
  const std::filesystem::path path = file();
  std::string text = header;
  bool any = false;
  for (const auto& [group, changes] : groups_) {
    if (changes.empty()) continue;
    any = true;
    text += "[" + group + "]\n";
    for (const SettingChange& change : changes) text += encodeChange(change) + "\n";
  }
  // Callers catch KeyBindingError, so file errors are turned into that type here.
  try {
    if (any) {
      writeSettingsFile(path, text, 0600);
    } else if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
      throw Error::file(errno, path.string());
    } else {
      // rmdir refuses a folder that is not empty, so its result can be ignored.
      rmdir(path.parent_path().c_str());  // pelago-shot's folder goes too, unless something else is in it
    }
  } catch (const Error& error) {
    throw KeyBindingError("cannot write " + path.string() + ": " + error.description());
  }
}

}  // namespace pelago::shot
