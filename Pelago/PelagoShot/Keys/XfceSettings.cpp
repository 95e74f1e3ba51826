// SPDX-License-Identifier: GPL-3.0-or-later
// Xfce: the application shortcuts of the channel xfce4-keyboard-shortcuts, through xfconf-query.
// Xfce uses the /commands/custom set only once its "override" is true; until the user first edits a
// shortcut it uses /commands/default. So, as Xfce's own settings dialog does then, the defaults are
// copied into the custom set first, and then the three Print entries (xfce4-screenshooter's) are
// changed.
#include "DesktopSettings.h"

#include <set>
#include <sstream>

namespace pelago::shot {

namespace {

constexpr const char* channel = "xfce4-keyboard-shortcuts";
constexpr const char* defaults = "/commands/default/";
constexpr const char* customs = "/commands/custom/";
constexpr const char* override = "/commands/custom/override";

class XfceSettings final : public DesktopSettings {
 public:
  std::string name() const override { return "Xfce"; }
  std::string stateGroup() const override { return "xfce"; }

  std::vector<SettingChange> plan(const std::string& program) override {
    const std::set<std::string> properties = listProperties();
    std::vector<SettingChange> changes;
    const SettingAddress overrideAddress{"bool", override};
    const std::optional<std::string> overriding = read(overrideAddress);
    std::set<std::string> ours;
    for (const KeyBinding& binding : keyBindings()) ours.insert(std::string(customs) + binding.gtkKeys);
    if (overriding != "true") {
      const std::string prefix = defaults;
      for (const std::string& property : properties) {
        if (property.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string custom = customs + property.substr(prefix.size());
        if (properties.count(custom) != 0 || ours.count(custom) != 0) continue;
        const std::optional<std::string> value = read({"string", property});
        // xfconf-query names no types; the defaults hold commands and their startup-notify flags.
        changes.push_back({{value == "true" || value == "false" ? "bool" : "string", custom}, std::nullopt, value});
      }
      changes.push_back({overrideAddress, overriding, "true"});
    }
    for (const KeyBinding& binding : keyBindings()) {
      const SettingAddress address{"string", std::string(customs) + binding.gtkKeys};
      changes.push_back({address, read(address), shellCommand(program, binding.option)});
    }
    return changes;
  }

  // None when the property does not exist (asked through the list, so xfconf-query has no error to
  // print about it).
  std::optional<std::string> read(const SettingAddress& address) override {
    if (listProperties().count(address.at(1)) == 0) return std::nullopt;
    return chomp(runToolOrFail("xfconf-query", {"-c", channel, "-p", address.at(1)}));
  }

  void write(const SettingAddress& address, const std::optional<std::string>& value) override {
    if (!value) {
      runToolOrFail("xfconf-query", {"-c", channel, "-p", address.at(1), "-r"});
      return;
    }
    runToolOrFail("xfconf-query", {"-c", channel, "-p", address.at(1), "-n", "-t", address.at(0), "-s", *value});
  }

  std::string describe(const SettingAddress& address) const override { return std::string(channel) + " " + address.at(1); }

 private:
  // The channel's properties; an empty channel lists none (xfconf-query then ends with status 1 and
  // says so, on standard output).
  std::set<std::string> listProperties() {
    const ToolRun listed = runSettingsTool("xfconf-query", {"-c", channel, "-l"});
    std::set<std::string> properties;
    std::istringstream in(listed.output);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.front() == '/') properties.insert(line);
    }
    if (!listed.succeeded() && !properties.empty()) throw KeyBindingError(std::string("xfconf-query cannot list ") + channel);
    return properties;
  }
};

}  // namespace

std::unique_ptr<DesktopSettings> xfceSettings() { return std::make_unique<XfceSettings>(); }

}  // namespace pelago::shot
