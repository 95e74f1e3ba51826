// SPDX-License-Identifier: GPL-3.0-or-later
// KDE Plasma: global shortcuts belong to kglobalaccel. Ours are a component of their own, a desktop
// file in kglobalaccel's folder whose entry and actions run pelago-shot (as Spectacle's is), and
// Spectacle's actions give up Print, Alt+Print and Shift+Print. Where kglobalaccel runs (inside
// KWin on Wayland) it owns kglobalshortcutsrc and writes it over with what it holds, so the
// shortcuts are changed through its D-Bus interface and it saves them; where it does not run they
// are written into kglobalshortcutsrc with kwriteconfig5 (and read back with kreadconfig5), which it
// reads when it starts.
#include "DesktopSettings.h"

#include "PelagoCore/Platform/Files/Preferences.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QKeySequence>
#include <QStringList>

#include <QDBusArgument>

#include <algorithm>

namespace pelago::shot {

namespace {

namespace fs = std::filesystem;

constexpr const char* ourComponent = "pelago-shot-keys.desktop";
constexpr const char* ourFriendlyName = "Pelago screenshot";
constexpr const char* spectacle = "org.kde.spectacle.desktop";
// Spectacle's actions that may hold a Print key (Plasma 5 and 6).
const char* const spectacleActions[] = {"_launch", "ActiveWindowScreenShot", "FullScreenScreenShot",
                                        "RectangularRegionScreenShot", "WindowUnderCursorScreenShot",
                                        "CurrentMonitorScreenShot", "RecordRegion", "RecordScreen", "RecordWindow"};
constexpr const char* shortcutsFile = "kglobalshortcutsrc";
constexpr const char* absentMarker = "(pelago-shot: no such entry)";
constexpr const char* noKeys = "none";

// The action names of our component: the desktop file's entry is "_launch", its actions their ids.
std::string actionOf(const KeyBinding& binding) {
  return std::string(binding.option).empty() ? "_launch" : binding.id;
}

// One word of a desktop entry's Exec line: quoted where the format asks for it, and escaped once
// more for the entry's own string format.
std::string execWord(const std::string& word) {
  const bool plain = word.find_first_of(" \t\n\"'\\><~|&;$*?#()`%") == std::string::npos && !word.empty();
  if (plain) return word;
  std::string quoted = "\"";
  for (char c : word) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

std::string desktopFile(const std::string& program) {
  const auto exec = [&](const KeyBinding& binding) {
    return execWord(program) + (std::string(binding.option).empty() ? "" : std::string(" ") + binding.option);
  };
  const std::vector<KeyBinding>& bindings = keyBindings();
  std::string text =
      "# Written by pelago-shot --bind-keys; pelago-shot --unbind-keys removes it.\n"
      "[Desktop Entry]\nType=Application\nName=" + std::string(ourFriendlyName) + "\nExec=" + exec(bindings[0]) +
      "\nNoDisplay=true\nX-KDE-Shortcuts=" + bindings[0].keys + "\nActions=";
  for (size_t i = 1; i < bindings.size(); ++i) text += std::string(bindings[i].id) + ";";
  text += "\n";
  for (size_t i = 1; i < bindings.size(); ++i) {
    text += std::string("\n[Desktop Action ") + bindings[i].id + "]\nName=" + bindings[i].title + "\nExec=" +
            exec(bindings[i]) + "\nX-KDE-Shortcuts=" + bindings[i].keys + "\n";
  }
  return text;
}

// The keys of a shortcut value ("Print\tMeta+Print"; "none" for no key), and back.
std::vector<std::string> keysOf(const std::string& value) {
  std::vector<std::string> keys;
  size_t start = 0;
  for (size_t tab = value.find('\t');; start = tab + 1, tab = value.find('\t', start)) {
    const std::string key = value.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    if (!key.empty() && key != noKeys) keys.push_back(key);
    if (tab == std::string::npos) break;
  }
  return keys;
}

std::string valueOf(const std::vector<std::string>& keys) {
  std::string value;
  for (const std::string& key : keys) value += (value.empty() ? "" : "\t") + key;
  return value.empty() ? noKeys : value;
}

// The first field of a kglobalshortcutsrc entry ("active,default,friendly name"), at its first
// comma that is not escaped.
size_t firstFieldEnd(const std::string& entry) {
  for (size_t at = 0; at < entry.size(); ++at) {
    if (entry[at] == '\\') {
      ++at;
    } else if (entry[at] == ',') {
      return at;
    }
  }
  return entry.size();
}

class KdeSettings final : public DesktopSettings {
 public:
  KdeSettings() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    live_ = bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.kde.kglobalaccel"));
  }

  std::string name() const override { return "KDE Plasma"; }
  std::string stateGroup() const override { return "kde"; }

  std::vector<SettingChange> plan(const std::string& program) override {
    if (!live_) {
      for (const char* tool : {"kreadconfig5", "kwriteconfig5"}) {
        if (!haveTool(tool)) throw KeyBindingError(std::string(tool) + " is not installed, and kglobalaccel does not run");
      }
    }
    std::vector<SettingChange> changes;
    const SettingAddress file{"file", (dataHome() / "kglobalaccel" / ourComponent).string()};
    changes.push_back({file, read(file), desktopFile(program)});
    std::vector<std::string> ours;
    for (const KeyBinding& binding : keyBindings()) ours.push_back(binding.keys);
    for (const char* action : spectacleActions) {
      const SettingAddress address{"shortcut", spectacle, action, "Spectacle", action};
      const std::optional<std::string> now = read(address);
      if (!now) continue;
      std::vector<std::string> kept;
      for (const std::string& key : keysOf(*now)) {
        if (std::find(ours.begin(), ours.end(), key) == ours.end()) kept.push_back(key);
      }
      changes.push_back({address, now, valueOf(kept)});
    }
    if (!live_) {  // kglobalaccel names the components it registers itself
      const SettingAddress friendly{"entry", ourComponent, "_k_friendly_name"};
      changes.push_back({friendly, read(friendly), ourFriendlyName});
    }
    for (const KeyBinding& binding : keyBindings()) {
      const SettingAddress address{"shortcut", ourComponent, actionOf(binding), ourFriendlyName, binding.title};
      changes.push_back({address, read(address), binding.keys});
    }
    return changes;
  }

  std::optional<std::string> read(const SettingAddress& address) override {
    if (address.at(0) == "file") return readFileSetting(address.at(1));
    if (live_ && address.at(0) == "shortcut") return liveShortcut(address);
    std::optional<std::string> entry = fileEntry(address);
    if (entry && address.at(0) == "shortcut") entry->erase(firstFieldEnd(*entry));
    return entry;
  }

  void write(const SettingAddress& address, const std::optional<std::string>& value) override {
    if (address.at(0) == "file") return writeFileSetting(address.at(1), value);
    if (live_ && address.at(0) == "shortcut") return writeLiveShortcut(address, value);
    std::vector<std::string> arguments{"--file", shortcutsFile, "--group", address.at(1), "--key", address.at(2)};
    if (!value) {
      arguments.push_back("--delete");
    } else if (address.at(0) == "entry") {
      arguments.push_back(*value);
    } else {
      // The rest of the entry stays; a new one says the shortcut is also its default.
      const std::optional<std::string> entry = fileEntry(address);
      arguments.push_back(*value + (entry ? entry->substr(firstFieldEnd(*entry)) : "," + *value + "," + address.at(4)));
    }
    runToolOrFail("kwriteconfig5", arguments);
  }

  std::string describe(const SettingAddress& address) const override {
    if (address.at(0) == "file") return address.at(1);
    return std::string(live_ ? "kglobalaccel" : shortcutsFile) + " " + address.at(1) + " " + address.at(2);
  }

  std::string show(const SettingAddress& address, const std::optional<std::string>& value) const override {
    if (address.at(0) == "file") return value ? "written" : "no file";
    if (!value) return "(not set)";
    std::string shown = *value;
    for (char& c : shown) c = c == '\t' ? ' ' : c;
    return shown;
  }

  std::string apply() override {
    if (live_) return "kglobalaccel has taken the shortcuts and saves them itself.";
    return "KDE Plasma takes the shortcuts at its next start.";
  }

 private:
  // A whole entry of kglobalshortcutsrc, as kreadconfig5 reads it; none when it is not there.
  static std::optional<std::string> fileEntry(const SettingAddress& address) {
    const std::string entry = chomp(runToolOrFail(
        "kreadconfig5", {"--file", shortcutsFile, "--group", address.at(1), "--key", address.at(2), "--default", absentMarker}));
    if (entry == absentMarker) return std::nullopt;
    return entry;
  }

  static QStringList actionId(const SettingAddress& address) {
    return {QString::fromStdString(address.at(1)), QString::fromStdString(address.at(2)),
            QString::fromStdString(address.at(3)), QString::fromStdString(address.at(4))};
  }

  static QDBusMessage call(const char* method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
        QString::fromLatin1(method));
    message.setArguments(arguments);
    QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
      throw KeyBindingError(std::string("kglobalaccel's ") + method + " failed: " + reply.errorMessage().toStdString());
    }
    return reply;
  }

  // None for an action kglobalaccel does not know.
  std::optional<std::string> liveShortcut(const SettingAddress& address) const {
    const QDBusMessage actions =
        call("allActionsForComponent", {QVariant(QStringList{QString::fromStdString(address.at(1)), {}, {}, {}})});
    bool known = false;
    QDBusArgument list = actions.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      QStringList action;
      list >> action;
      known = known || action.value(1) == QString::fromStdString(address.at(2));
    }
    list.endArray();
    if (!known) return std::nullopt;
    const QDBusMessage reply = call("shortcut", {QVariant(actionId(address))});
    std::vector<std::string> keys;
    for (int key : qdbus_cast<QList<int>>(reply.arguments().value(0))) {
      keys.push_back(QKeySequence(key).toString(QKeySequence::PortableText).toStdString());
    }
    return valueOf(keys);
  }

  void writeLiveShortcut(const SettingAddress& address, const std::optional<std::string>& value) const {
    if (!value) {
      call("unregister", {QString::fromStdString(address.at(1)), QString::fromStdString(address.at(2))});
      return;
    }
    QList<int> keys;
    for (const std::string& key : keysOf(*value)) {
      const QKeySequence sequence = QKeySequence::fromString(QString::fromStdString(key), QKeySequence::PortableText);
      if (sequence.isEmpty()) throw KeyBindingError("kglobalaccel cannot take the key " + key);
      keys.push_back(sequence[0].toCombined());
    }
    // Our own actions are registered first; Spectacle's are, and would take our words as their names.
    if (!liveShortcut(address)) call("doRegister", {QVariant(actionId(address))});
    call("setForeignShortcut", {QVariant(actionId(address)), QVariant::fromValue(keys)});
  }

  bool live_ = false;
};

}  // namespace

std::unique_ptr<DesktopSettings> kdeSettings() { return std::make_unique<KdeSettings>(); }

}  // namespace pelago::shot
