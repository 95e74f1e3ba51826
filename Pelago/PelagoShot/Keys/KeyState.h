// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What --bind-keys changed, kept for --unbind-keys in a small file of pelago-shot's own:
// ${XDG_CONFIG_HOME:-~/.config}/pelago-shot/key-bindings, mode 0600, one group per desktop, one
// line per change, replaced atomically. The file is read as settings files are (at most 64 KB, a
// regular file); one that cannot be read, or a line that does not parse, is an error, never taken
// as "nothing bound".
#include "DesktopSettings.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pelago::shot {

class KeyState {
 public:
  // Throws KeyBindingError when the file exists but cannot be read or parsed.
  static KeyState load();
  static std::filesystem::path file();

  // The changes kept for a desktop's group, oldest first.
  const std::vector<SettingChange>& changes(const std::string& group) const;
  // Records that `change` was made: a setting already recorded keeps the value it had before the
  // first change, and takes the new value.
  void record(const std::string& group, const SettingChange& change);
  void forget(const std::string& group);

  // Writes the file (removes it, and its folder when that is empty, when nothing is kept). Throws
  // KeyBindingError.
  void save() const;

 private:
  std::map<std::string, std::vector<SettingChange>> groups_;
};

// The text of one change's line, and back (none when the line is not one).
std::string encodeChange(const SettingChange& change);
std::optional<SettingChange> decodeChange(const std::string& line);

}  // namespace pelago::shot
