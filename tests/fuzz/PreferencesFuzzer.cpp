// SPDX-License-Identifier: GPL-3.0-or-later
// The screenshot preference key file: any content yields either no value or the verbatim rest of one
// "location=" line, and the folder resolved from it is always an absolute, lexically normal path.
#include "FuzzSupport.h"

#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Files/Preferences.h"
#include "PelagoCore/Recognition.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Whether `value` follows "location=" at the start of one line of `content`.
bool isLocationLine(std::string_view content, const std::string& value) {
  const std::string line = "location=" + value;
  for (std::size_t at = content.find(line); at != std::string_view::npos; at = content.find(line, at + 1)) {
    const bool startsLine = at == 0 || content[at - 1] == '\n';
    const std::size_t end = at + line.size();
    if (startsLine && (end == content.size() || content[end] == '\n')) return true;
  }
  return false;
}

bool isLexicallyNormal(const std::filesystem::path& path) {
  for (const std::filesystem::path& component : path) {
    if (component == "." || component == "..") return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The preference file is where screenshotDirectory() looks: XDG_CONFIG_HOME is this folder.
  static fuzz_support::InputFile input("com.apple.screencapture.conf");
  static const bool environment = setenv("XDG_CONFIG_HOME", input.folder().c_str(), 1) == 0 &&
                                  setenv("HOME", input.folder().c_str(), 1) == 0;
  if (!environment) fuzz_support::fail("cannot set the environment");
  const std::filesystem::path& file = input.write(data, size);
  const std::string_view content(reinterpret_cast<const char*>(data), size);

  const std::optional<std::string> value = pelago::keyFileValue(file, "General", "location");
  if (value && !isLocationLine(content, *value)) fuzz_support::fail("the value is not the rest of a location line");

  const std::filesystem::path folder = pelago::screenshotDirectory();
  if (!folder.is_absolute() || !isLexicallyNormal(folder)) fuzz_support::fail("the folder is not absolute and normal");
  if (value && !value->empty() && value->front() != '~' && folder != pelago::standardizedPath(*value)) {
    fuzz_support::fail("the folder is not the standardised value");
  }
  return 0;
}
