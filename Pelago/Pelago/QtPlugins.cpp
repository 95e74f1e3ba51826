// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/QtPlugins.h"

#include <QByteArray>
#include <QImageReader>
#include <QImageWriter>
#include <QLibraryInfo>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace fs = std::filesystem;

namespace pelago {

namespace {

// An unset variable and an empty one both come back as an empty string, so callers need one test
// only; a null pointer must not reach std::string's constructor.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Debian's package of each platform plug-in.
std::string platformPackage(const std::string& platform) {
  // The prefix test also covers variant names such as wayland-egl.
  if (platform.starts_with("wayland")) return "qt6-wayland";
  if (platform == "eglfs" || platform == "minimalegl") return "libqt6opengl6";
  if (platform == "vnc") return "qt6-qpa-plugins";
  return "libqt6gui6";
}

// A platform's plug-in is libq<platform>.so, or libq<platform>-<variant>.so (wayland's generic and
// EGL builds); a variant name (wayland-egl) is a file of its own.
bool holdsPlatformPlugin(const fs::path& folder, const std::string& platform) {
  // With the error code, a folder that is missing or cannot be opened yields no entries instead of
  // throwing, and so counts as not holding the plug-in.
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    const std::string stem = "libq" + platform;
    // The hyphen keeps longer names apart: for "wayland", libqwayland-generic.so matches but
    // libqwaylandx.so does not.
    if (name == stem + ".so" || (name.starts_with(stem + "-") && name.ends_with(".so"))) return true;
  }
  return false;
}

std::vector<fs::path> platformPluginFolders() {
  std::vector<fs::path> folders;
  // This variable names the plug-in folder itself, so nothing is appended; the other two sources
  // name a parent of "platforms".
  if (const std::string own = environment("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.empty()) folders.emplace_back(own);
  const std::string pluginPath = environment("QT_PLUGIN_PATH");
  // Splits at colons and skips empty entries: "/a::/b" gives /a/platforms and /b/platforms. The
  // view points into pluginPath, which must outlive the loop.
  for (std::string_view rest = pluginPath; !rest.empty();) {
    const size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty()) folders.push_back(fs::path(entry) / "platforms");
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  folders.push_back(fs::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) / "platforms");
  return folders;
}

struct ImageFormat {
  const char* name;  // as log lines say it
  QByteArray qtName;
  bool written;      // the clipboard's own representations are written, the others only read
  const char* package;
};

}  // namespace

std::string requestedPlatform() {
  std::string platform = environment("QT_QPA_PLATFORM");
  // Keeps the first choice without its options: "wayland;xcb" gives "wayland" and "xcb:option"
  // gives "xcb". With no separator the whole value stays; if nothing is left, DISPLAY decides
  // below.
  platform = platform.substr(0, platform.find_first_of(";:"));
  if (!platform.empty()) return platform;
  return environment("DISPLAY").empty() ? "wayland" : "xcb";
}

// Goes by file names alone and loads nothing; one folder holding the plug-in is enough for no line
// to be returned.
std::optional<std::string> missingPlatformPluginLine(const std::string& platform) {
  for (const fs::path& folder : platformPluginFolders()) {
    if (holdsPlatformPlugin(folder, platform)) return std::nullopt;
  }
  return "Pelago error: Qt's " + platform + " platform plug-in is not installed: install the package " +
         platformPackage(platform) + ".";
}

std::vector<std::string> missingImageFormatLines() {
  static const ImageFormat needed[] = {
      {"PNG", "png", true, "libqt6gui6"},
      {"JPEG", "jpeg", false, "libqt6gui6"},
      {"TIFF", "tiff", true, "qt6-image-formats-plugins"},
      {"HEIC", "heic", false, "libheif1"},
  };
  const QList<QByteArray> readable = QImageReader::supportedImageFormats();
  const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
  std::vector<std::string> lines;
  for (const ImageFormat& format : needed) {
    const bool reads = readable.contains(format.qtName);
    // A format that is only read passes here whatever the writers support, so HEIC needs a reader
    // alone while PNG needs both.
    const bool writes = !format.written || writable.contains(format.qtName);
    if (reads && writes) continue;
    const std::string consequence =
        format.written ? "so every copy fails" : std::string("so ") + format.name + " screenshots are not copied";
    lines.push_back(std::string("Pelago error: Qt cannot ") + (format.written ? "read and write " : "read ") +
                    format.name + " images here, " + consequence + ": install the package " + format.package + ".");
  }
  // Empty when every needed format is supported, else one line per format lacking, in the table's
  // order.
  return lines;
}

}  // namespace pelago
