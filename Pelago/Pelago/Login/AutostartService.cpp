// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Login/AutostartService.h"

#include "Pelago/Login/DesktopEntry.h"
#include "Pelago/DesktopProgram.h"
#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Log.h"
#include "PelagoCore/Platform/Files/Preferences.h"
#include "PelagoCore/Platform/Files/Programs.h"

#include <QCoreApplication>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelago {

namespace {

namespace fs = std::filesystem;

// The domain and code of the POSIX error are kept, so callers can still test for them, while the
// message gains the operation and the path.
[[noreturn]] void fail(int errorNumber, const std::string& operation, const fs::path& path) {
  const Error cause = Error::posix(errorNumber);
  throw Error(cause.domain(), cause.code(),
              "Cannot " + operation + " the autostart entry " + path.string() + ": " + cause.description(),
              "{operation: " + operation + ", path: " + path.string() + ", errno: " + std::to_string(cause.code()) + "}");
}

// Creates the missing folders of `folder` with mode 0700, as the base-directory rules ask.
void createFolders(const fs::path& folder) {
  struct stat info {};
  // Anything that exists ends the recursion, even a plain file; the step that then needs a folder
  // there fails and is reported.
  if (stat(folder.c_str(), &info) == 0) return;
  // With ~/.config missing, the call for ~/.config/autostart first makes ~/.config and then
  // returns here for the last level. The comparison with the parent stops at "/", which is its own
  // parent.
  if (folder.has_parent_path() && folder.parent_path() != folder) createFolders(folder.parent_path());
  // Losing a race against another process that creates the same folder is no failure.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, "create the folder of", folder);
}

// stat() follows symbolic links, so an entry that names a link to the executable still matches. If
// either file is missing the answer is false.
bool sameFile(const fs::path& a, const fs::path& b) {
  struct stat first {}, second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// One candidate: `name` is searched along PATH, and `title` stays untranslated until
// settingsCommand() picks the row.
struct SettingsProgram {
  const char* name;
  QStringList arguments;
  const char* title;
};

// The desktops' autostart settings, in the order they are tried.
const std::vector<SettingsProgram>& settingsPrograms() {
  // QT_TRANSLATE_NOOP only marks the titles for translators and yields the plain literal. Its
  // context must equal the one passed to translate() in settingsCommand(), or the translation is
  // not found.
  static const std::vector<SettingsProgram> programs = {
      {"gnome-session-properties", {}, QT_TRANSLATE_NOOP("AutostartService", "Startup Applications")},
      {"kcmshell6", {QStringLiteral("kcm_autostart")}, QT_TRANSLATE_NOOP("AutostartService", "Autostart Settings")},
      {"kcmshell5", {QStringLiteral("kcm_autostart")}, QT_TRANSLATE_NOOP("AutostartService", "Autostart Settings")},
      {"xfce4-session-settings", {}, QT_TRANSLATE_NOOP("AutostartService", "Session and Startup")},
  };
  return programs;
}

// Resumes after partial writes and after interruptions by a signal. When it returns false the
// caller reads errno, so nothing may run in between that changes it.
bool writeAll(int descriptor, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t done = write(descriptor, text.data() + written, text.size() - written);
    if (done < 0 && errno == EINTR) continue;
    // write() sets no errno when it returns 0, so EIO stands in; retrying could loop forever.
    if (done == 0) errno = EIO;
    if (done <= 0) return false;
    written += static_cast<size_t>(done);
  }
  return true;
}

}  // namespace

AutostartService::AutostartService(fs::path entry, fs::path executable)
    : entry_(std::move(entry)), executable_(std::move(executable)) {}

fs::path AutostartService::defaultEntry() { return configHome() / "autostart" / "pelago.desktop"; }

std::string AutostartService::entryText(const fs::path& executable) {
  // The argument is already quoted and escaped when it arrives, so /opt/my app/pelago becomes
  // Exec="/opt/my app/pelago" and stays one argument.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Pelago\n"
         "Comment=Puts every new screenshot on the clipboard\n"
         "Exec=" + DesktopEntry::quotedExecArgument(executable.string()) + "\n"
         "Icon=pelago\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

LoginItemStatus AutostartService::status() {
  const Result<std::string> entry = readSettingsFile(entry_);
  // Only a missing file means not registered; other read errors say nothing about whether an entry
  // exists.
  if (!entry) return isNoSuchFile(entry.error()) ? LoginItemStatus::notRegistered : LoginItemStatus::unavailable;
  auto values = DesktopEntry::readGroup(*entry);
  // The map is not const because operator[] adds an empty value for a missing key. A missing Exec
  // thus reaches execProgram() as empty text, which gives none and so notFound.
  const std::optional<std::string> program = DesktopEntry::execProgram(values["Exec"]);
  if (!program || !isExecutable(*program)) return LoginItemStatus::notFound;
  // Comes after the program test: turning the entry on again would not help if it starts something
  // else.
  if (values["Hidden"] == "true" || values["X-GNOME-Autostart-enabled"] == "false") {
    return LoginItemStatus::requiresApproval;
  }
  return LoginItemStatus::enabled;
}

// Whether the session, running `program` as the entry names it, would start our executable: an
// absolute path as it is, a bare name searched along PATH (a relative path has no fixed meaning).
bool AutostartService::isExecutable(const std::string& program) const {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return program.front() == '/' && sameFile(program, executable_);
  const std::optional<fs::path> found = findProgram(program);
  // Only the program findProgram() returns is compared, so ours elsewhere on PATH does not count
  // when another of that name is found instead.
  return found && sameFile(*found, executable_);
}

void AutostartService::registerLoginItem() {
  // The temporary file goes into the entry's own folder because rename() replaces atomically only
  // within one file system.
  const fs::path folder = entry_.parent_path();
  createFolders(folder);
  // A hidden name without the .desktop extension: no session ever reads a half-written entry.
  std::string temporary = (folder / ".pelago.desktop.XXXXXX").string();
  // The template is rewritten in place with the name chosen, which the later rename() and unlink()
  // use. O_CLOEXEC keeps programs started meanwhile from inheriting the descriptor.
  const int descriptor = mkostemp(temporary.data(), O_CLOEXEC);
  if (descriptor < 0) fail(errno, "write", entry_);
  int error = 0;
  // mkostemp() creates the file with mode 0600, so the mode is widened explicitly, independent of
  // the umask. The chain stops at the first failure, which leaves that step's errno for the next
  // line. fsync() must precede the rename, so that the entry's name never points at text that has
  // not reached the disk.
  if (!writeAll(descriptor, entryText(executable_)) || fchmod(descriptor, 0644) != 0 || fsync(descriptor) != 0) {
    error = errno;
  }
  // The descriptor is closed after a failure too, but a second error does not replace the first.
  if (close(descriptor) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), entry_.c_str()) != 0) error = errno;
  if (error != 0) {
    // An error means the rename did not happen, so the temporary file still exists and any earlier
    // entry is untouched.
    unlink(temporary.c_str());
    fail(error, "write", entry_);
  }
}

void AutostartService::unregisterLoginItem() {
  // ENOENT passes, so the call can be repeated.
  if (unlink(entry_.c_str()) != 0 && errno != ENOENT) fail(errno, "remove", entry_);
}

// Pairs the program with its shown name. settingsName() and openSystemSettingsLoginItems() both
// get it from settingsCommand(), so the label and the program started follow one rule.
struct AutostartService::SettingsCommand {
  DesktopProgram program;
  QString name;
};

// Searches PATH anew on each call, so a settings program installed or removed while Pelago runs is
// taken into account. The first row found wins; whether it can be started shows only in
// openSystemSettingsLoginItems(), which tries no other.
std::optional<AutostartService::SettingsCommand> AutostartService::settingsCommand() const {
  for (const SettingsProgram& settings : settingsPrograms()) {
    const std::optional<fs::path> program = findProgram(settings.name);
    if (!program) continue;
    std::vector<std::string> arguments;
    for (const QString& argument : settings.arguments) arguments.push_back(argument.toStdString());
    return SettingsCommand{{*program, std::move(arguments)},
                           QCoreApplication::translate("AutostartService", settings.title)};
  }
  // In the folder the user can edit the entry (or remove it) with the desktop's own tools.
  if (const std::optional<fs::path> opener = findProgram("xdg-open")) {
    return SettingsCommand{{*opener, {entry_.parent_path().string()}},
                           QCoreApplication::translate("AutostartService", "Autostart Folder")};
  }
  return std::nullopt;
}

std::optional<QString> AutostartService::settingsName() {
  const std::optional<SettingsCommand> command = settingsCommand();
  if (!command) return std::nullopt;
  return command->name;
}

void AutostartService::openSystemSettingsLoginItems() {
  const std::optional<SettingsCommand> command = settingsCommand();
  if (!command) {
    logLine("Error opening startup settings: no settings program found");
    return;
  }
  // Copied into the callback below, which may run long after `command` is gone. It captures no
  // `this` either, so it does not depend on the service's lifetime.
  const fs::path program = command->program.program;
  const auto failed = [program] { logLine("Error opening startup settings: " + program.string()); };
  // The two failure paths exclude each other: when start() returns false the callback never runs,
  // so one failure gives one log line.
  if (!command->program.start([failed](bool opened) {
        if (!opened) failed();
      })) {
    failed();
  }
}

}  // namespace pelago
