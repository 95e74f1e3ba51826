// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopSettings.h"

#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files/Preferences.h"
#include "PelagoCore/Platform/Files/Programs.h"

#include <cerrno>
#include <cstdio>
#include "ToolRun.h"

namespace pelago::shot {

// Keeps the table of key bindings and the helpers the desktop stores share: finding and running
// settings programs, quoting a command line, and reading or writing a whole settings file.
// Programs get an argument vector, so no shell splits their arguments. runToolOrFail() adds the
// exit status check that runSettingsTool() leaves to its caller.
const std::vector<KeyBinding>& keyBindings() {
  // The binding without an option must stay first: KDE's desktop file makes bindings[0] its main
  // entry, and actionOf() maps the empty option to "_launch".
  static const std::vector<KeyBinding> bindings{
      {"region", "Pelago screenshot of a region", "Print", "Print", ""},
      {"window", "Pelago screenshot of the active window", "Alt+Print", "<Alt>Print", "--window"},
      {"screen", "Pelago screenshot of the whole screen", "Shift+Print", "<Shift>Print", "--screen"},
  };
  return bindings;
}

bool haveTool(const std::string& name) { return findProgram(name).has_value(); }

// The one place the settings programs are started: pelago-shot's bounded runs, output kept.
ToolRun runSettingsTool(const std::string& name, const std::vector<std::string>& arguments) {
  const std::optional<std::filesystem::path> program = findProgram(name);
  if (!program) throw KeyBindingError(name + " is not installed");
  std::vector<std::string> words{name};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // A settings program answers at once; one that does not (a bus that never answers) is ended.
  static const StopSignals stop;
  const Result<RunResult> result = runTool(*program, words, true, {std::chrono::seconds(30), 1 << 20}, stop);
  if (!result) throw KeyBindingError("cannot run " + name + ": " + result.error().description());
  if (result->how != RunResult::How::ended) throw KeyBindingError(result->description(name));
  return {result->end.exitStatus, result->output};
}

std::string runToolOrFail(const std::string& name, const std::vector<std::string>& arguments) {
  const ToolRun run = runSettingsTool(name, arguments);
  if (run.succeeded()) return run.output;
  std::string call = name;
  for (const std::string& argument : arguments) call += " " + argument;
  // Status -1 means a signal ended the run, so the message then stops at "failed".
  throw KeyBindingError(call + " failed" +
                        (run.exitStatus >= 0 ? " with status " + std::to_string(run.exitStatus) : std::string()));
}

std::string shellCommand(const std::string& program, const std::string& option) {
  // An empty program is not plain, so it comes out as '' and still holds its place as a word.
  bool plain = !program.empty();
  for (char c : program) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("/._+-").find(c) != std::string_view::npos;
    plain = plain && safe;
  }
  std::string command;
  if (plain) {
    command = program;
  } else {
    command = "'";
    // A single quote cannot stand inside single quotes, so each one closes them, adds \' and
    // reopens them: it's becomes 'it'\''s'.
    for (char c : program) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  // The option is appended unquoted, so it must be a plain word such as --window.
  return option.empty() ? command : command + " " + option;
}

std::optional<std::string> readFileSetting(const std::string& file) {
  Result<std::string> read = readSettingsFile(file);
  if (read) return std::move(read).value();
  // Only a missing file counts as "not set"; other failures throw, so an unreadable file is not
  // taken for an absent one.
  if (isNoSuchFile(read.error())) return std::nullopt;
  throw KeyBindingError("cannot read " + file + " (not a regular file of at most 64 KB)");
}

void writeFileSetting(const std::string& file, const std::optional<std::string>& text) {
  try {
    // Removing a file that is already gone (ENOENT) counts as done.
    if (text) {
      writeSettingsFile(file, *text, 0644);
    } else if (std::remove(file.c_str()) != 0 && errno != ENOENT) {
      throw Error::file(errno, file);
    }
  } catch (const Error& error) {
    throw KeyBindingError("cannot write " + file + ": " + error.description());
  }
}

std::string chomp(std::string text) {
  // Only one line feed goes: "a\n\n" becomes "a\n". KDE's fileEntry() needs this to match its
  // absent marker exactly.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace pelago::shot
