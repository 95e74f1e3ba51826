// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The login item on XDG autostart: the entry ${XDG_CONFIG_HOME:-~/.config}/autostart/pelago.desktop
// that desktop sessions start at login.
//
// Status, read from the entry on every call:
//   notRegistered    no entry
//   enabled          an entry whose Exec program resolves to `executable`
//   requiresApproval such an entry that the session settings turned off (Hidden=true or
//                    X-GNOME-Autostart-enabled=false); the user turns it on again there
//   notFound         an entry whose program is missing or is another program
//   unavailable      the entry cannot be read
// Registering writes the entry afresh and atomically (temporary file, then rename) with the
// executable's path quoted by the Desktop Entry rules, so no character of the path can change what
// the session runs; unregistering removes it. GUI thread only.
#include "Pelago/Login/LoginItemService.h"

#include <filesystem>
#include <string>

namespace pelago {

class AutostartService : public LoginItemService {
 public:
  AutostartService(std::filesystem::path entry, std::filesystem::path executable);

  static std::filesystem::path defaultEntry();

  // The entry's text as registerLoginItem() writes it.
  static std::string entryText(const std::filesystem::path& executable);

  LoginItemStatus status() override;
  void registerLoginItem() override;
  void unregisterLoginItem() override;
  // The first of gnome-session-properties ("Startup Applications"), kcmshell6 or kcmshell5 with
  // kcm_autostart ("Autostart Settings") and xfce4-session-settings ("Session and Startup") that is
  // on PATH; without any, xdg-open with the autostart folder ("Autostart Folder"); none without it.
  std::optional<QString> settingsName() override;
  // Starts that program (see DesktopProgram); logs "Error opening startup settings: " with its path
  // when it cannot be started or ends with a failure.
  void openSystemSettingsLoginItems() override;

 private:
  struct SettingsCommand;
  std::optional<SettingsCommand> settingsCommand() const;

  bool isExecutable(const std::string& program) const;

  std::filesystem::path entry_;
  std::filesystem::path executable_;
};

}  // namespace pelago
