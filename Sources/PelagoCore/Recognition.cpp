#include "PelagoCore/Recognition.h"

#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Files/Preferences.h"

#include <sys/xattr.h>

namespace pelago {

namespace {

constexpr const char* desktopFallback = "~/Desktop";

}  // namespace

const char* const screenshotAttribute = "user.com.apple.metadata:kMDItemIsScreenCapture";

const std::set<std::string>& imageExtensions() {
  static const std::set<std::string> extensions{"png", "jpg", "jpeg", "heic"};
  return extensions;
}

std::string lowercaseExtension(const std::filesystem::path& path) {
  std::string text = path.string();
  while (!text.empty() && text.back() == '/') text.pop_back();
  const size_t slash = text.rfind('/');
  const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string extension = name.substr(dot + 1);
  // ASCII only: the extensions that count are ASCII, and the locale must not change the answer.
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

bool hasImageExtension(const std::filesystem::path& path) {
  return imageExtensions().count(lowercaseExtension(path)) != 0;
}

bool isScreenshot(const std::filesystem::path& path) {
  if (path.empty()) return false;
  return getxattr(path.c_str(), screenshotAttribute, nullptr, 0) >= 0;
}

std::filesystem::path screenshotPreferencesFile() {
  return configHome() / "com.apple.screencapture.conf";
}

std::filesystem::path screenshotDirectory(const PreferencesStore* defaults) {
  std::optional<std::string> location;
  if (defaults != nullptr) {
    if (auto found = defaults->find("location"); found != defaults->end()) location = found->second;
  } else {
    location = keyFileValue(screenshotPreferencesFile(), "General", "location");
  }
  if (!location || location->empty()) location = desktopFallback;
  return standardizedPath(expandTilde(*location));
}

}  // namespace pelago
