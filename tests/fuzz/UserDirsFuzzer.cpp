// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's user-dirs file: any content yields either no Desktop folder or an absolute one
// without a NUL byte, and the folder Pelago falls back to without a key file always lies below the
// home folder, lexically normal, taken from that file exactly when it lies below the home folder.
#include "FuzzSupport.h"

#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Files/Preferences.h"
#include "PelagoCore/Recognition.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool isLexicallyNormal(const std::filesystem::path& path) {
  for (const std::filesystem::path& component : path) {
    if (component == "." || component == "..") return false;
  }
  return true;
}

// Whether `folder` is `home` followed by at least one more component.
bool liesBelow(const std::filesystem::path& folder, const std::filesystem::path& home) {
  const std::string text = folder.string();
  const std::string prefix = home.string() + "/";
  return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // XDG_CONFIG_HOME is the input's folder, and there is no key file, so the user-dirs file decides.
  static fuzz_support::InputFile input("user-dirs.dirs");
  static const std::filesystem::path home = input.folder() / "home";
  static const bool environment = setenv("XDG_CONFIG_HOME", input.folder().c_str(), 1) == 0 &&
                                  setenv("HOME", home.c_str(), 1) == 0;
  if (!environment) fuzz_support::fail("cannot set the environment");
  const std::filesystem::path& file = input.write(data, size);
  const std::string_view content(reinterpret_cast<const char*>(data), size);

  const std::optional<std::filesystem::path> named = pelago::userDirectory(file, "XDG_DESKTOP_DIR");
  if (named && (!named->is_absolute() || named->string().find('\0') != std::string::npos)) {
    fuzz_support::fail("the named folder is not an absolute path");
  }
  if (named && content.find("XDG_DESKTOP_DIR=\"") == std::string_view::npos) {
    fuzz_support::fail("a folder without a line that names it");
  }

  const pelago::ScreenshotFolder folder = pelago::locateScreenshotFolder();
  if (!isLexicallyNormal(folder.path) || !liesBelow(folder.path, home)) {
    fuzz_support::fail("the Desktop folder is not a normal path below the home folder");
  }
  const bool taken = named && liesBelow(pelago::standardizedPath(*named), home);
  if (taken != (folder.origin == pelago::FolderOrigin::desktopDirectory) ||
      (taken && folder.path != pelago::standardizedPath(*named)) || (!taken && folder.path != home / "Desktop")) {
    fuzz_support::fail("the Desktop folder is not the one the file names, or ~/Desktop");
  }
  return 0;
}
