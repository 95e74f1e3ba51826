#include "PelagoCore/Platform/Files/Preferences.h"

#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files/Files.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace pelago {

namespace {

// The home folder of a password database entry found by `lookup` (getpwuid_r or getpwnam_r, which
// unlike their plain forms are safe on any thread).
template <typename Lookup>
std::optional<std::string> passwordHome(Lookup lookup) {
  std::vector<char> buffer(4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int result = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (result == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (result != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    return std::string(found->pw_dir);
  }
}

std::optional<std::string> homeOfUser(const std::string& name) {
  return passwordHome([&](passwd* entry, char* buffer, size_t size, passwd** found) {
    return getpwnam_r(name.c_str(), entry, buffer, size, found);
  });
}

std::optional<std::string> nonEmptyEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::filesystem::path homeFolder() {
  if (auto home = nonEmptyEnvironment("HOME")) return *home;
  const uid_t user = getuid();
  auto home = passwordHome([&](passwd* entry, char* buffer, size_t size, passwd** found) {
    return getpwuid_r(user, entry, buffer, size, found);
  });
  return home.value_or("/");
}

std::filesystem::path configHome() {
  if (auto configured = nonEmptyEnvironment("XDG_CONFIG_HOME")) {
    if (std::filesystem::path(*configured).is_absolute()) return *configured;
  }
  return homeFolder() / ".config";
}

std::string expandTilde(const std::string& path) {
  if (path.empty() || path.front() != '~') return path;
  const size_t slash = path.find('/');
  const std::string name = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
  if (name.empty()) return homeFolder().string() + rest;
  if (auto home = homeOfUser(name)) return *home + rest;
  return path;
}

SettingsFile readSettingsFile(const std::filesystem::path& file) {
  try {
    const ReadableFile opened(file, ReadableFile::Links::follow);
    if (!opened.isRegularFileOfAtMost(settingsFileSizeLimit)) return {};
    const QByteArray bytes = opened.readAll();
    return {SettingsFileStatus::read, bytes.toStdString()};
  } catch (const Error& error) {
    if (error.domain() == Error::Domain::file && error.code() == Error::fileNoSuchFile) {
      return {SettingsFileStatus::absent, {}};
    }
    return {};
  }
}

std::optional<std::string> keyFileValue(const std::filesystem::path& file, std::string_view group,
                                        std::string_view key) {
  const SettingsFile read = readSettingsFile(file);
  if (read.status != SettingsFileStatus::read) return std::nullopt;
  std::istringstream in(read.text);
  std::optional<std::string> value;
  bool inCountedGroup = true;  // lines before the first header belong to no group, and count
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t end = line.find(']');
      inCountedGroup = end != std::string::npos && std::string_view(line).substr(1, end - 1) == group;
      continue;
    }
    if (!inCountedGroup) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos || std::string_view(line).substr(0, equals) != key) continue;
    value = line.substr(equals + 1);
  }
  return value;
}

}  // namespace pelago
