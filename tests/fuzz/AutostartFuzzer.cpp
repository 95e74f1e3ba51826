// SPDX-License-Identifier: GPL-3.0-or-later
// The autostart entry reader: any entry text gives a status without crashing, and any path (every
// byte but NUL) written into an entry by entryText() is read back as the entry's program unchanged,
// so no character of the executable's path can change what a session would run.
#include "FuzzSupport.h"

#include "Pelago/Login/AutostartService.h"
#include "Pelago/Login/DesktopEntry.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz_support::InputFile input("pelago.desktop");
  static pelago::AutostartService service(input.folder() / "pelago.desktop", "/proc/self/exe");
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  input.write(data, size);
  const pelago::LoginItemStatus status = service.status();
  if (status == pelago::LoginItemStatus::notRegistered) fuzz_support::fail("an entry that exists reads as none");

  if (text.find('\0') == std::string_view::npos) {
    const std::string path(text);
    auto values = pelago::DesktopEntry::readGroup(pelago::AutostartService::entryText(path));
    if (pelago::DesktopEntry::execProgram(values["Exec"]) != path) fuzz_support::fail("the Exec program is not the path written");
  }
  return 0;
}
