// SPDX-License-Identifier: GPL-3.0-or-later
// GNOME: the Shell's own screenshot keys lose their Print accelerators (and keep any others), and
// three custom keybindings of gnome-settings-daemon, at paths of our own, are added to the user's
// list of them. Everything goes through gsettings, so dconf stores it and the Shell and the daemon
// see it at once.
#include "DesktopSettings.h"

#include <algorithm>
#include <sstream>

namespace pelago::shot {

namespace {

constexpr const char* shellKeys = "org.gnome.shell.keybindings";
constexpr const char* mediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* customKeybinding = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* customList = "custom-keybindings";
constexpr const char* customFolder = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
constexpr const char* present = "present";
const char* const screenshotKeys[] = {"show-screenshot-ui", "screenshot-window", "screenshot"};

// A text value as gsettings prints it (GLib's g_variant_print()): in single quotes, or in double
// quotes when it holds a single one, with that quote and backslashes escaped.
std::string gvariantString(const std::string& text) {
  const char quote = text.find('\'') != std::string::npos ? '"' : '\'';
  std::string printed(1, quote);
  for (char c : text) {
    if (c == quote || c == '\\') printed += '\\';
    printed += c;
  }
  return printed + quote;
}

// A list of texts as gsettings prints it.
std::string gvariantList(const std::vector<std::string>& items) {
  if (items.empty()) return "@as []";
  std::string printed = "[";
  for (const std::string& item : items) printed += (printed.size() > 1 ? ", " : "") + gvariantString(item);
  return printed + "]";
}

// The texts of a list gsettings printed; none when it is not such a list.
std::optional<std::vector<std::string>> parseList(std::string_view text) {
  if (text.substr(0, 4) == "@as ") text.remove_prefix(4);
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  std::vector<std::string> items;
  while (!text.empty()) {
    const char quote = text.front();
    if (quote != '\'' && quote != '"') return std::nullopt;
    std::string item;
    size_t at = 1;
    for (; at < text.size() && text[at] != quote; ++at) {
      if (text[at] == '\\' && ++at == text.size()) return std::nullopt;
      item += text[at];
    }
    if (at == text.size()) return std::nullopt;
    items.push_back(std::move(item));
    text.remove_prefix(at + 1);
    if (text.substr(0, 2) == ", ") {
      text.remove_prefix(2);
      if (text.empty()) return std::nullopt;
    } else if (!text.empty()) {
      return std::nullopt;
    }
  }
  return items;
}

// Whether an accelerator ("<Alt>Print") is on the Print key.
bool isPrintKey(const std::string& accelerator) {
  std::string key = accelerator.substr(accelerator.rfind('>') == std::string::npos ? 0 : accelerator.rfind('>') + 1);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key == "print";
}

std::string customPath(const KeyBinding& binding) { return std::string(customFolder) + "pelago-shot-" + binding.id + "/"; }

class GnomeSettings final : public DesktopSettings {
 public:
  std::string name() const override { return "GNOME"; }
  std::string stateGroup() const override { return "gnome"; }

  std::vector<SettingChange> plan(const std::string& program) override {
    requireSchemas();
    std::vector<SettingChange> changes;
    for (const char* key : screenshotKeys) {
      const SettingAddress address{"key", shellKeys, key};
      const std::optional<std::string> now = read(address);
      std::vector<std::string> kept;
      if (const auto accelerators = parseList(now.value_or(""))) {
        std::copy_if(accelerators->begin(), accelerators->end(), std::back_inserter(kept),
                     [](const std::string& accelerator) { return !isPrintKey(accelerator); });
      }
      changes.push_back({address, now, gvariantList(kept)});
    }
    for (const KeyBinding& binding : keyBindings()) {
      const std::string schema = std::string(customKeybinding) + ":" + customPath(binding);
      for (const auto& [key, value] : {std::pair<const char*, std::string>{"name", binding.title},
                                       {"command", shellCommand(program, binding.option)},
                                       {"binding", binding.gtkKeys}}) {
        const SettingAddress address{"key", schema, key};
        changes.push_back({address, read(address), gvariantString(value)});
      }
      const SettingAddress entry{"item", mediaKeys, customList, customPath(binding)};
      changes.push_back({entry, read(entry), present});
    }
    return changes;
  }

  std::optional<std::string> read(const SettingAddress& address) override {
    const std::string value = chomp(runToolOrFail("gsettings", {"get", address.at(1), address.at(2)}));
    if (address.at(0) == "key") return value;
    const auto items = listOf(address, value);
    return std::find(items.begin(), items.end(), address.at(3)) != items.end() ? std::optional<std::string>(present)
                                                                                 : std::nullopt;
  }

  // A key is reset first, and set only when its default is not the value: a value put back that is
  // the default leaves dconf without an entry, as it most likely was.
  void write(const SettingAddress& address, const std::optional<std::string>& value) override {
    if (address.at(0) == "key") {
      runToolOrFail("gsettings", {"reset", address.at(1), address.at(2)});
      if (value && read(address) != value) runToolOrFail("gsettings", {"set", address.at(1), address.at(2), *value});
      return;
    }
    const SettingAddress list{"key", address.at(1), address.at(2)};
    std::vector<std::string> items = listOf(address, read(list).value_or(""));
    items.erase(std::remove(items.begin(), items.end(), address.at(3)), items.end());
    if (value) items.push_back(address.at(3));
    write(list, gvariantList(items));
  }

  std::string describe(const SettingAddress& address) const override {
    if (address.at(0) == "item") return address.at(1) + " " + address.at(2) + ", the entry " + address.at(3);
    return address.at(1) + " " + address.at(2);
  }

  std::string show(const SettingAddress& address, const std::optional<std::string>& value) const override {
    if (address.at(0) == "item") return value ? "listed" : "not listed";
    return DesktopSettings::show(address, value);
  }

 private:
  std::vector<std::string> listOf(const SettingAddress& address, const std::string& value) const {
    auto items = parseList(value);
    if (!items) throw KeyBindingError(address.at(1) + " " + address.at(2) + " holds no list of texts: " + value);
    return *items;
  }

  void requireSchemas() {
    const std::string fixed = runToolOrFail("gsettings", {"list-schemas"});
    const std::string relocatable = runToolOrFail("gsettings", {"list-relocatable-schemas"});
    const auto listed = [](const std::string& list, const std::string& schema) {
      std::istringstream in(list);
      for (std::string line; std::getline(in, line);) {
        if (line == schema) return true;
      }
      return false;
    };
    for (const char* schema : {shellKeys, mediaKeys}) {
      if (!listed(fixed, schema)) throw KeyBindingError(std::string("the settings schema ") + schema + " is not installed");
    }
    if (!listed(relocatable, customKeybinding)) {
      throw KeyBindingError(std::string("the settings schema ") + customKeybinding + " is not installed");
    }
  }
};

}  // namespace

std::unique_ptr<DesktopSettings> gnomeSettings() { return std::make_unique<GnomeSettings>(); }

}  // namespace pelago::shot
