// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What --bind-keys and --unbind-keys share with the desktops they know: the three bindings, the
// desktop's settings as a store of addressed values, and the programs they are changed with.
// pelago-shot's single thread only.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelago::shot {

// Why a desktop's settings could not be read or changed; the message names the setting or program.
class KeyBindingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One key of ours: the key in the words of every desktop, and the options pelago-shot runs with.
struct KeyBinding {
  const char* id;          // "region", "window", "screen": part of the names of our own entries
  const char* title;       // "Pelago screenshot of a region"
  const char* keys;        // "Print", "Alt+Print", "Shift+Print" as people write it
  const char* gtkKeys;     // "Print", "<Alt>Print", "<Shift>Print" (GNOME, Xfce)
  const char* option;      // "", "--window", "--screen"
};
const std::vector<KeyBinding>& keyBindings();

// Where one setting lives, in the words of its desktop's store; the first word says what kind of
// setting it is (a gsettings key, a list entry, a file, ...).
using SettingAddress = std::vector<std::string>;

// One setting that --bind-keys changed: what it held before (none: it was not set) and what it was
// set to (none: it was taken away).
struct SettingChange {
  SettingAddress address;
  std::optional<std::string> before;
  std::optional<std::string> after;
};

// A desktop's settings store. read() and write() throw KeyBindingError.
class DesktopSettings {
 public:
  virtual ~DesktopSettings() = default;

  // The desktop's name in messages ("GNOME") and its group in the state file ("gnome").
  virtual std::string name() const = 0;
  virtual std::string stateGroup() const = 0;

  // The settings that make the keys run pelago-shot, each with its value now and the value it gets,
  // in the order they are to be written. `program` is the word that starts pelago-shot (an
  // absolute path or the name PATH finds). Throws KeyBindingError when the desktop's settings
  // cannot be reached.
  virtual std::vector<SettingChange> plan(const std::string& program) = 0;

  virtual std::optional<std::string> read(const SettingAddress& address) = 0;
  virtual void write(const SettingAddress& address, const std::optional<std::string>& value) = 0;

  // How a setting and one of its values read in the report.
  virtual std::string describe(const SettingAddress& address) const = 0;
  virtual std::string show(const SettingAddress& address, const std::optional<std::string>& value) const;

  // Makes the running desktop take the settings as they are now (a reload), when it needs telling;
  // the report's line about it. Throws KeyBindingError when the desktop refused.
  virtual std::string apply() { return {}; }
};

std::unique_ptr<DesktopSettings> gnomeSettings();
std::unique_ptr<DesktopSettings> kdeSettings();
std::unique_ptr<DesktopSettings> xfceSettings();
// `socket`: the running sway's IPC socket, which swaymsg reload talks to; empty when none runs.
std::unique_ptr<DesktopSettings> swaySettings(const std::string& socket);

// A settings program's run: its exit status (-1 when a signal ended it) and standard output.
struct ToolRun {
  int exitStatus = -1;
  std::string output;
  bool succeeded() const { return exitStatus == 0; }
};

// Whether PATH has `name`.
bool haveTool(const std::string& name);
// Runs the program `name` from PATH with `arguments` (no shell) through pelago-shot's bounded runs
// and waits for it; its standard output is kept, its standard error is ours. Throws KeyBindingError
// when it is not installed, cannot be started, or does not end within its time.
ToolRun runSettingsTool(const std::string& name, const std::vector<std::string>& arguments);
// runSettingsTool(), and a KeyBindingError naming the call when it does not succeed.
std::string runToolOrFail(const std::string& name, const std::vector<std::string>& arguments);

// The command line of `program` with `option` (none when empty), `program` quoted as a POSIX shell
// and GLib's g_shell_parse_argv() read it (single quotes when it holds anything but letters, digits
// and "/._+-").
std::string shellCommand(const std::string& program, const std::string& option);

// A settings file's whole text, read as settings files are (a regular file of at most 64 KB, links
// followed); none when there is no file. Throws KeyBindingError when it cannot be read.
std::optional<std::string> readFileSetting(const std::string& file);
// Writes the whole text atomically (a new file gets mode 0644), or removes the file for none.
// Throws KeyBindingError.
void writeFileSetting(const std::string& file, const std::optional<std::string>& text);

// `text` without one line feed at its end.
std::string chomp(std::string text);

}  // namespace pelago::shot
