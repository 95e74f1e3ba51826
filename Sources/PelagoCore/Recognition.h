#pragma once
// Which files are screenshots, and which folder holds them. Safe on any thread.
//
// A file is a screenshot when its extension (lower-cased) is one of imageExtensions and it carries
// the screen-capture marker. The folder comes from the key file
// ${XDG_CONFIG_HOME:-$HOME/.config}/com.apple.screencapture.conf, line "location=<path>", read afresh
// on every call; absent or empty, it is ~/Desktop.
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace pelago {

// The extended attribute that marks a screen capture; presence alone counts.
extern const char* const screenshotAttribute;  // "user.com.apple.metadata:kMDItemIsScreenCapture"
const std::set<std::string>& imageExtensions();  // png, jpg, jpeg, heic

// The text after the last dot of the last component, lower-cased; empty when there is none.
std::string lowercaseExtension(const std::filesystem::path& path);
bool hasImageExtension(const std::filesystem::path& path);

// The marker test alone (symbolic links followed); never fails.
bool isScreenshot(const std::filesystem::path& path);

// Stands in for the preferences domain in tests: the value of "location" is looked up in it.
using PreferencesStore = std::map<std::string, std::string>;

// The key file read by screenshotDirectory().
std::filesystem::path screenshotPreferencesFile();

// The screenshot folder, standardised (no existence test). Never fails.
std::filesystem::path screenshotDirectory(const PreferencesStore* defaults = nullptr);

}  // namespace pelago
