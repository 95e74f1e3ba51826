// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Platform/Session/DesktopSession.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelago {

namespace {

using namespace std::chrono_literals;

constexpr auto questionBound = 1500ms;

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<std::string> splitDesktops(std::string_view list) {
  std::vector<std::string> desktops;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(':', start), list.size());
    if (end > start) desktops.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return desktops;
}

// The globals the compositor announces, read on a connection of our own. The registry's first
// batch ends with the answer to a sync request; the wait for it is bounded, so that a compositor
// that accepts the connection but never answers costs questionBound.
std::set<std::string, std::less<>> waylandGlobals() {
  std::set<std::string, std::less<>> globals;
  // libwayland finds a socket by name in XDG_RUNTIME_DIR and says so on standard error when that is unset.
  if (environment("XDG_RUNTIME_DIR").empty() && !environment("WAYLAND_DISPLAY").starts_with('/')) return globals;
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return globals;
  static const wl_registry_listener registryListener = {
      [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
        static_cast<std::set<std::string, std::less<>>*>(data)->insert(interface);
      },
      [](void*, wl_registry*, uint32_t) {}};
  static const wl_callback_listener doneListener = {
      [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, &globals);
  bool done = false;
  wl_callback* sync = wl_display_sync(display);
  wl_callback_add_listener(sync, &doneListener, &done);

  const auto deadline = std::chrono::steady_clock::now() + questionBound;
  while (!done) {
    if (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) break;
      continue;
    }
    wl_display_flush(display);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{wl_display_get_fd(display), POLLIN, 0};
    const int got = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (got <= 0) {
      wl_display_cancel_read(display);
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) break;
  }
  wl_callback_destroy(sync);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!done) globals.clear();  // a partial list would tell lies about what is missing
  return globals;
}

std::set<std::string, std::less<>> busNamesFrom(const QDBusConnection& bus, const char* method) {
  std::set<std::string, std::less<>> names;
  const QDBusMessage answer = bus.call(
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                     QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(method)),
      QDBus::Block, static_cast<int>(questionBound.count()));
  if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return names;
  for (const QString& name : answer.arguments().constFirst().toStringList()) {
    if (!name.startsWith(QLatin1Char(':'))) names.insert(name.toStdString());  // unique names say nothing
  }
  return names;
}

// The IPC socket of a running sway, for programs started outside it (sway gives its own children
// SWAYSOCK): it names it sway-ipc.UID.PID.sock in XDG_RUNTIME_DIR.
std::string runningSwaySocket() {
  const std::string_view runtime = environment("XDG_RUNTIME_DIR");
  if (runtime.empty()) return {};
  const std::string prefix = "sway-ipc." + std::to_string(getuid()) + ".";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(runtime, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".sock") || !entry.is_socket(error)) continue;
    const std::string pid = name.substr(prefix.size(), name.size() - prefix.size() - 5);
    if (!pid.empty() && std::filesystem::exists("/proc/" + pid, error)) return entry.path().string();
  }
  return {};
}

// A session bus is named or at its usual place. Without either, asking would make libdbus start one
// of its own (autolaunch), a daemon left running for nothing.
bool sessionBusKnown() {
  if (!environment("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  const std::string_view runtime = environment("XDG_RUNTIME_DIR");
  if (runtime.empty()) return false;
  struct stat values {};
  return stat((std::string(runtime) + "/bus").c_str(), &values) == 0 && S_ISSOCK(values.st_mode);
}

}  // namespace

DisplayServer displayServer() {
  if (!environment("WAYLAND_DISPLAY").empty() || environment("XDG_SESSION_TYPE") == "wayland") {
    return DisplayServer::wayland;
  }
  return hasXDisplay() ? DisplayServer::x11 : DisplayServer::none;
}

bool hasXDisplay() { return !environment("DISPLAY").empty(); }

const char* desktopName(Desktop desktop) {
  switch (desktop) {
    case Desktop::gnome:
      return "GNOME";
    case Desktop::kde:
      return "KDE Plasma";
    case Desktop::xfce:
      return "Xfce";
    case Desktop::sway:
      return "sway";
    case Desktop::other:
      break;
  }
  return "another desktop";
}

Desktop SessionFacts::desktop() const {
  static constexpr std::pair<std::string_view, Desktop> named[] = {
      {"GNOME", Desktop::gnome}, {"KDE", Desktop::kde}, {"XFCE", Desktop::xfce}, {"sway", Desktop::sway}};
  for (const std::string& entry : currentDesktops) {
    for (const auto& [name, desktop] : named) {
      // Desktops spell their names as they like ("KDE", "kde").
      if (entry.size() == name.size() && strncasecmp(entry.data(), name.data(), name.size()) == 0) return desktop;
    }
  }
  if (!currentDesktops.empty()) return Desktop::other;  // the session said what it is
  if (owns(busName::gnomeShell)) return Desktop::gnome;
  if (owns(busName::kwin)) return Desktop::kde;
  if (owns(busName::xfceSession)) return Desktop::xfce;
  if (!swaySocket.empty()) return Desktop::sway;
  return Desktop::other;
}

SessionFacts sessionFromEnvironment() {
  SessionFacts facts;
  facts.server = displayServer();
  facts.currentDesktops = splitDesktops(environment("XDG_CURRENT_DESKTOP"));
  facts.swaySocket = environment("SWAYSOCK");
  return facts;
}

SessionFacts probeSession() {
  SessionFacts facts = sessionFromEnvironment();
  if (facts.server == DisplayServer::wayland) facts.waylandGlobals = waylandGlobals();
  if (facts.swaySocket.empty()) facts.swaySocket = runningSwaySocket();
  if (!sessionBusKnown()) return facts;
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    facts.busNames = busNamesFrom(bus, "ListNames");
    facts.activatableBusNames = busNamesFrom(bus, "ListActivatableNames");
  }
  return facts;
}

}  // namespace pelago
