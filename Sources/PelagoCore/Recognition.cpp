// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Recognition.h"

#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Files/Preferences.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace pelago {

namespace {

// Whether `folder` lies below `home`, by whole components, both standardised.
bool liesBelow(const std::filesystem::path& folder, const std::filesystem::path& home) {
  // Whole components are compared, so for home /home/me the folder /home/me/Desktop passes, while
  // /home/meg/Desktop fails at "meg" although the text begins alike.
  auto component = folder.begin();
  for (const std::filesystem::path& part : home) {
    if (component == folder.end() || *component != part) return false;
    ++component;
  }
  // Equal paths run out together, so the home folder itself does not lie below home.
  return component != folder.end();
}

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
  // The last dot counts, even a leading one: "a.tar.PNG" and ".png" both give "png", while "shot."
  // gives the same empty text as a name without a dot.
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
  // A null buffer of size 0 asks only for the value's length, so an attribute with an empty value
  // (length 0) still marks the file. Any failure, such as a missing file or a filesystem without
  // attributes, gives -1 and reads as unmarked.
  return getxattr(path.c_str(), screenshotAttribute, nullptr, 0) >= 0;
}

namespace {

// getxattrat(2) of Linux 6.13; the C library of Debian 12 does not know it yet.
#ifndef SYS_getxattrat
#if defined(__x86_64__) || defined(__aarch64__) || defined(__i386__) || defined(__arm__) || defined(__riscv)
#define SYS_getxattrat 464
#endif
#endif

// Handed to the kernel as is, so field order and widths must stay. All zero, it asks for the
// value's length alone.
struct XattrArguments {
  std::uint64_t value = 0;
  std::uint32_t size = 0;
  std::uint32_t flags = 0;
};

// 1: marked, 0: not, -1: the kernel cannot say this way.
int markedAt(int directoryDescriptor, const char* name) {
#ifdef SYS_getxattrat
  // Shared by all threads. Relaxed order is enough because the flag guards no other data: a thread
  // that sees it late only makes one more failing call.
  static std::atomic<bool> unsupported{false};
  if (unsupported.load(std::memory_order_relaxed)) return -1;
  XattrArguments arguments;
  // Symbolic links followed, as isScreenshot() follows them.
  const long result = syscall(SYS_getxattrat, directoryDescriptor, name, 0, screenshotAttribute, &arguments,
                              sizeof arguments);
  if (result >= 0) return 1;
  if (errno == ENOSYS || errno == EINVAL || errno == EPERM) {
    // EINVAL/EPERM: a kernel or sandbox that refuses the call itself; the path way still answers.
    if (errno == ENOSYS) unsupported.store(true, std::memory_order_relaxed);
    // Only ENOSYS is remembered for the life of the process; after EINVAL or EPERM the next file
    // tries the call again.
    return -1;
  }
  // Other errors, such as ENODATA for an absent attribute or ENOENT for a vanished file, count as
  // an answer, so no second look by path follows.
  return 0;
#else
  (void)directoryDescriptor;
  (void)name;
  return -1;
#endif
}

}  // namespace

bool isScreenshotIn(int directoryDescriptor, const std::filesystem::path& folder, const std::string& name) {
  // Joining an empty name to the folder would make the path fallback test the folder itself.
  if (name.empty()) return false;
  const int marked = markedAt(directoryDescriptor, name.c_str());
  return marked >= 0 ? marked == 1 : isScreenshot(folder / name);
}

std::filesystem::path screenshotPreferencesFile() {
  return configHome() / "com.apple.screencapture.conf";
}

ScreenshotFolder desktopFolder() {
  const std::filesystem::path home = standardizedPath(homeFolder());
  const std::optional<std::filesystem::path> configured = userDirectory(userDirsFile(), "XDG_DESKTOP_DIR");
  if (configured) {
    std::filesystem::path folder = standardizedPath(*configured);
    if (liesBelow(folder, home)) return {std::move(folder), FolderOrigin::desktopDirectory};
  }
  // An XDG_DESKTOP_DIR of /mnt/Desktop, or of the home folder itself, ends here as
  // desktopOutsideHome; no entry at all gives homeDesktop.
  return {home / "Desktop", configured ? FolderOrigin::desktopOutsideHome : FolderOrigin::homeDesktop};
}

ScreenshotFolder locateScreenshotFolder(const PreferencesStore* defaults) {
  std::optional<std::string> location;
  // A given store replaces the key file entirely: when it lacks "location", the Desktop folder is
  // used and the key file is not consulted.
  if (defaults != nullptr) {
    if (auto found = defaults->find("location"); found != defaults->end()) location = found->second;
  } else {
    location = keyFileValue(screenshotPreferencesFile(), "General", "location");
  }
  if (!location || location->empty()) return desktopFolder();
  // The origin is keyFile even when the location came from the store.
  return {standardizedPath(expandTilde(*location)), FolderOrigin::keyFile};
}

std::filesystem::path screenshotDirectory(const PreferencesStore* defaults) {
  return locateScreenshotFolder(defaults).path;
}

std::string describeFolderOrigin(FolderOrigin origin) {
  const std::string keyFile = screenshotPreferencesFile().string();
  const std::string userDirs = userDirsFile().string();
  switch (origin) {
    case FolderOrigin::keyFile:
      return "the location line of " + keyFile;
    case FolderOrigin::desktopDirectory:
      return "the desktop's Desktop folder, XDG_DESKTOP_DIR of " + userDirs + "; " + keyFile +
             " sets no location";
    case FolderOrigin::desktopOutsideHome:
      return "~/Desktop: " + keyFile + " sets no location, and XDG_DESKTOP_DIR of " + userDirs +
             " lies outside the home folder";
    case FolderOrigin::homeDesktop:
      // Leaves the switch for the return below it, which also keeps the function defined for a
      // value outside the enumerators.
      break;
  }
  return "~/Desktop: " + keyFile + " sets no location, nor " + userDirs + " an XDG_DESKTOP_DIR";
}

}  // namespace pelago
