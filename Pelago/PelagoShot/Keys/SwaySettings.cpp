// SPDX-License-Identifier: GPL-3.0-or-later
// sway: the bindings live in a file of their own beside the user's config, which one line at its end
// includes (so they come after, and win over, the config's own Print bindings); swaymsg reload makes a
// running sway take them. A user without a config of their own gets the system's config copied into
// place first, as sway's own documentation has users do: an empty config would have no keys at all.
#include "DesktopSettings.h"

#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Files/Preferences.h"

#include <sstream>

namespace pelago::shot {

namespace {

namespace fs = std::filesystem;

constexpr const char* includeName = "pelago-shot-keys";
constexpr const char* present = "present";
constexpr const char* systemConfig = "/etc/sway/config";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The config sway reads, in sway's own order of search; none when it would read the system's.
std::optional<fs::path> userConfig() {
  const fs::path home = homeFolder();
  const fs::path config = configHome();
  for (const fs::path& candidate : {home / ".sway/config", config / "sway/config", home / ".i3/config", config / "i3/config"}) {
    if (fileExists(candidate)) return candidate;
  }
  return std::nullopt;
}

class SwaySettings final : public DesktopSettings {
 public:
  explicit SwaySettings(std::string socket) : socket_(std::move(socket)) {}

  std::string name() const override { return "sway"; }
  std::string stateGroup() const override { return "sway"; }

  std::vector<SettingChange> plan(const std::string& program) override {
    if (program.find_first_of("'\"\\$") != std::string::npos) {
      throw KeyBindingError("pelago-shot's path " + program + " has characters sway's config would change");
    }
    std::vector<SettingChange> changes;
    std::optional<fs::path> config = userConfig();
    if (!config) {
      config = configHome() / "sway/config";
      const std::optional<std::string> system = readFileSetting(systemConfig);
      if (!system) throw KeyBindingError(std::string("there is no sway config of yours, nor ") + systemConfig + " to start one from");
      changes.push_back({{"file", config->string()}, std::nullopt, *system});
    }
    const fs::path include = config->parent_path() / includeName;
    std::string text =
        "# Written by pelago-shot --bind-keys: the Print keys take screenshots that Pelago copies.\n"
        "# pelago-shot --unbind-keys removes this file and the line of your config that includes it.\n";
    for (const KeyBinding& binding : keyBindings()) {
      text += std::string("bindsym --no-warn ") + binding.keys + " exec " + shellCommand(program, binding.option) + "\n";
    }
    changes.push_back({{"file", include.string()}, read({"file", include.string()}), text});
    const SettingAddress line{"line", config->string(), std::string("include ") + includeName};
    changes.push_back({line, read(line), present});
    return changes;
  }

  std::optional<std::string> read(const SettingAddress& address) override {
    const std::optional<std::string> text = readFileSetting(address.at(1));
    if (address.at(0) == "file") return text;
    if (!text) return std::nullopt;
    for (const std::string& line : linesOf(*text)) {
      if (line == address.at(2)) return present;
    }
    return std::nullopt;
  }

  void write(const SettingAddress& address, const std::optional<std::string>& value) override {
    if (address.at(0) == "file") return writeFileSetting(address.at(1), value);
    std::string edited;
    for (const std::string& line : linesOf(readFileSetting(address.at(1)).value_or(""))) {
      if (line != address.at(2)) edited += line + "\n";
    }
    if (value) edited += address.at(2) + "\n";
    writeFileSetting(address.at(1), edited);
  }

  std::string describe(const SettingAddress& address) const override {
    if (address.at(0) == "file") return address.at(1);
    return address.at(1) + ", the line \"" + address.at(2) + "\"";
  }

  std::string show(const SettingAddress& address, const std::optional<std::string>& value) const override {
    if (address.at(0) == "line") return value ? "there" : "not there";
    if (!value) return "no file";
    return std::to_string(linesOf(*value).size()) + " lines";
  }

  std::string apply() override {
    if (socket_.empty() || !haveTool("swaymsg")) return "sway takes the keys at its next start (or at swaymsg reload).";
    const ToolRun reload = runSettingsTool("swaymsg", {"-s", socket_, "reload"});
    if (!reload.succeeded()) throw KeyBindingError("swaymsg reload failed: " + chomp(reload.output));
    return "sway has reloaded its config.";
  }

 private:
  std::string socket_;
};

}  // namespace

std::unique_ptr<DesktopSettings> swaySettings(const std::string& socket) { return std::make_unique<SwaySettings>(socket); }

}  // namespace pelago::shot
