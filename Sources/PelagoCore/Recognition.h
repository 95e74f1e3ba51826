// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which files are screenshots, and which folder holds them. Safe on any thread.
//
// A file is a screenshot when its extension (lower-cased) is one of imageExtensions and it carries
// the screen-capture marker. The folder comes from the key file
// ${XDG_CONFIG_HOME:-$HOME/.config}/com.apple.screencapture.conf, line "location=<path>"; absent or
// empty, it is the user's Desktop folder: the desktop's own (XDG_DESKTOP_DIR of user-dirs.dirs) when
// that lies under the home folder, else ~/Desktop. Both files are read afresh on every call.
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
// The same for `name` in the folder open as `directoryDescriptor` (its path `folder`): read relative
// to the descriptor where the kernel can (getxattrat, Linux 6.13), else by the full path.
bool isScreenshotIn(int directoryDescriptor, const std::filesystem::path& folder, const std::string& name);

// Stands in for the preferences domain in tests: the value of "location" is looked up in it.
using PreferencesStore = std::map<std::string, std::string>;

// The key file read by screenshotDirectory().
std::filesystem::path screenshotPreferencesFile();

// What chose the screenshot folder.
enum class FolderOrigin {
  keyFile,                // the location line of the key file
  desktopDirectory,       // no location; XDG_DESKTOP_DIR of the user-dirs file
  desktopOutsideHome,     // no location; XDG_DESKTOP_DIR lies outside the home folder, so ~/Desktop
  homeDesktop,            // no location and no XDG_DESKTOP_DIR, so ~/Desktop
};

struct ScreenshotFolder {
  std::filesystem::path path;  // standardised; not tested for existence
  FolderOrigin origin = FolderOrigin::homeDesktop;
};

// The screenshot folder and what chose it. Never fails.
ScreenshotFolder locateScreenshotFolder(const PreferencesStore* defaults = nullptr);

// The screenshot folder, standardised (no existence test). Never fails.
std::filesystem::path screenshotDirectory(const PreferencesStore* defaults = nullptr);

// Why `origin` chose the folder, for the programs' help, naming the files it read, e.g. "the
// location line of /home/me/.config/com.apple.screencapture.conf".
std::string describeFolderOrigin(FolderOrigin origin);

// The Desktop folder of the user's home, which stands in when the key file names no folder:
// XDG_DESKTOP_DIR of userDirsFile() when it lies under the home folder (the home folder itself does
// not: xdg-user-dirs sets a folder the user turned off to $HOME), else ~/Desktop. Standardised.
ScreenshotFolder desktopFolder();

}  // namespace pelago
