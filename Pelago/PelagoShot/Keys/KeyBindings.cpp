// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyBindings.h"

#include "DesktopSettings.h"
#include "KeyState.h"

#include "PelagoCore/Platform/Files/Programs.h"
#include "PelagoCore/Platform/Session/DesktopSession.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace pelago::shot {

namespace {

// Binds the Print keys of the running desktop to pelago-shot and undoes that again, with the same
// steps for each desktop it knows. bindKeys asks the DesktopSettings object for a plan, a list of
// changes with the values before and after, and for each one that differs saves the record, writes
// the setting and reads it back. unbindKeys loads that record and hands it to restore, which
// bindKeys also uses to roll back a failed run. KeyState carries the record from one run to the
// next, so it must reach the disk before the setting it describes is written.
constexpr int exitFailed = 1;
constexpr int exitUnknownDesktop = 2;

// The desktop whose keys are bound: the session's own rule (its word for itself, else what runs).
std::unique_ptr<DesktopSettings> sessionDesktop() {
  const SessionFacts session = probeSession();
  switch (session.desktop()) {
    case Desktop::gnome: return gnomeSettings();
    case Desktop::xfce: return xfceSettings();
    case Desktop::sway: return swaySettings(session.swaySocket);
    case Desktop::kde: return kdeSettings();
    case Desktop::other: break;
  }
  // Both callers turn the null into the message and exit status of unknownDesktop.
  return nullptr;
}

// stat follows symbolic links, so a link on PATH that leads to this binary counts as the same
// file. An inode number is unique only within its device, hence both are compared. A path that
// cannot be examined gives false, and programWord then falls back to the absolute path.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The word a binding starts this very program with: its name when PATH finds it (the binding then
// survives a reinstall elsewhere on PATH), else its absolute path.
std::string programWord() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw KeyBindingError("cannot tell where pelago-shot is installed: " + error.message());
  const std::optional<std::filesystem::path> onPath = findProgram("pelago-shot");
  // Another pelago-shot found on PATH must not be bound in place of the running one: with
  // /usr/bin/pelago-shot on PATH and a separate /opt/pelago/pelago-shot running, the files differ
  // and the binding gets the /opt path.
  if (onPath && sameFile(*onPath, self)) return "pelago-shot";
  return self.string();
}

int unknownDesktop() {
  // A variable that is set but empty is reported as not set, like a missing one; the test below
  // also keeps a null pointer away from %s.
  const char* variable = std::getenv("XDG_CURRENT_DESKTOP");
  std::fprintf(stderr,
               "pelago-shot: no key bindings for this desktop (XDG_CURRENT_DESKTOP is %s); --bind-keys "
               "knows GNOME, KDE Plasma, Xfce and sway (see the README's Print key section to bind them by hand)\n",
               variable != nullptr && *variable != '\0' ? variable : "not set");
  return exitUnknownDesktop;
}

void printChange(const DesktopSettings& desktop, const SettingChange& change) {
  std::printf("  %s: %s -> %s\n", desktop.describe(change.address).c_str(),
              desktop.show(change.address, change.before).c_str(), desktop.show(change.address, change.after).c_str());
}

// Puts back, newest first, the settings of `changes` that still hold what was set; returns those
// that no longer did. Errors are reported and counted, and the rest is still put back.
struct Restored {
  std::vector<SettingChange> leftAlone;
  std::vector<std::string> failures;
};
Restored restore(DesktopSettings& desktop, const std::vector<SettingChange>& changes, bool report) {
  Restored restored;
  // Order matters where one change builds on another: in sway's plan the config is copied first
  // and the include line added last. Taking the line out first lets the copied file match its
  // recorded text again, so that it can be removed too; oldest first, it would look changed since.
  for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
    try {
      if (desktop.read(change->address) != change->after) {
        restored.leftAlone.push_back(*change);
        continue;
      }
      desktop.write(change->address, change->before);
      // Reported in reverse, from the value that was set to the value put back.
      if (report) printChange(desktop, {change->address, change->after, change->before});
    } catch (const KeyBindingError& error) {
      restored.failures.push_back(error.what());
    }
  }
  return restored;
}

void printKeys(const std::string& program) {
  for (const KeyBinding& binding : keyBindings()) {
    std::printf("  %s: %s\n", binding.keys, shellCommand(program, binding.option).c_str());
  }
}

}  // namespace

// The default prints the value as it is and needs no address; sway, whose values can be whole
// files, overrides it with a line count.
std::string DesktopSettings::show(const SettingAddress&, const std::optional<std::string>& value) const {
  return value ? *value : "(not set)";
}

int bindKeys() {
  std::unique_ptr<DesktopSettings> desktop = sessionDesktop();
  if (!desktop) return unknownDesktop();
  // Declared outside the try so that the handler can tell how far the run came.
  std::vector<SettingChange> made;  // by this run
  // The record as it stood before this run. The copy made from it below grows with each change,
  // while this one stays untouched for the rollback.
  KeyState earlier;
  try {
    earlier = KeyState::load();
    KeyState state = earlier;
    const std::string program = programWord();
    const std::vector<SettingChange> plan = desktop->plan(program);
    std::printf("Binding the Print keys to pelago-shot on %s:\n", desktop->name().c_str());
    printKeys(program);
    std::printf("Changed:\n");
    for (const SettingChange& change : plan) {
      if (change.before == change.after) continue;
      // Recorded before it is written: a run that ends half-way still leaves a record to undo.
      made.push_back(change);
      state.record(desktop->stateGroup(), change);
      // Saved once per change, not once at the end. If the run dies between this save and the
      // write, --unbind-keys finds a setting that does not hold the recorded new value and leaves
      // it alone.
      state.save();
      desktop->write(change.address, change.after);
      if (desktop->read(change.address) != change.after) {
        throw KeyBindingError(desktop->describe(change.address) + " did not keep its new value");
      }
      printChange(*desktop, change);
    }
    if (made.empty()) std::printf("  nothing: the keys were bound already\n");
    // Inside the try, so that a failure here, such as sway refusing to reload, also rolls back
    // what was made.
    const std::string applied = desktop->apply();
    if (!applied.empty()) std::printf("%s\n", applied.c_str());
  } catch (const KeyBindingError& error) {
    std::fprintf(stderr, "pelago-shot: cannot bind the keys on %s: %s\n", desktop->name().c_str(), error.what());
    if (made.empty()) return exitFailed;
    const Restored restored = restore(*desktop, made, false);
    for (const std::string& failure : restored.failures) std::fprintf(stderr, "pelago-shot: %s\n", failure.c_str());
    bool back = restored.failures.empty();
    // The earlier record returns only when no setting failed to go back. Otherwise the file keeps
    // this run's entries, which --unbind-keys needs for the rest.
    if (back) {
      try {
        earlier.save();
        desktop->apply();
      } catch (const KeyBindingError& failure) {
        std::fprintf(stderr, "pelago-shot: %s\n", failure.what());
        back = false;
      }
    }
    std::fputs(back ? "pelago-shot: what this run changed is back as it was\n"
                    : "pelago-shot: pelago-shot --unbind-keys takes away the rest\n",
               stderr);
    return exitFailed;
  }
  std::printf("What was there before is kept in %s;\npelago-shot --unbind-keys puts it back.\n",
              KeyState::file().c_str());
  return 0;
}

int unbindKeys() {
  std::unique_ptr<DesktopSettings> desktop = sessionDesktop();
  if (!desktop) return unknownDesktop();
  try {
    KeyState state = KeyState::load();
    // A copy, because the reference that changes() returns would dangle once forget erases the
    // group.
    const std::vector<SettingChange> changes = state.changes(desktop->stateGroup());
    if (changes.empty()) {
      std::printf("Nothing to undo on %s: pelago-shot --bind-keys has not bound its keys here (%s keeps no record).\n",
                  desktop->name().c_str(), KeyState::file().c_str());
      return 0;
    }
    std::printf("Putting the Print keys back on %s:\n", desktop->name().c_str());
    const Restored restored = restore(*desktop, changes, true);
    for (const SettingChange& change : restored.leftAlone) {
      std::printf("  %s: left as it is (changed since --bind-keys)\n", desktop->describe(change.address).c_str());
    }
    // On the next run, settings already put back no longer hold the recorded new value, so restore
    // passes over them.
    if (!restored.failures.empty()) {
      for (const std::string& failure : restored.failures) std::fprintf(stderr, "pelago-shot: %s\n", failure.c_str());
      std::fprintf(stderr, "pelago-shot: the record stays in %s; run pelago-shot --unbind-keys again\n",
                   KeyState::file().c_str());
      return exitFailed;
    }
    // The whole group goes, including the settings left alone above; the groups of other desktops
    // stay in the file.
    state.forget(desktop->stateGroup());
    state.save();
    const std::string applied = desktop->apply();
    if (!applied.empty()) std::printf("%s\n", applied.c_str());
  } catch (const KeyBindingError& error) {
    std::fprintf(stderr, "pelago-shot: cannot unbind the keys on %s: %s\n", desktop->name().c_str(), error.what());
    return exitFailed;
  }
  return 0;
}

}  // namespace pelago::shot
