/*
 * Keeps the start-at-login setting in one desktop entry file: registering writes it, unregistering
 * deletes it, and the status is worked out from its text. Nothing is cached, so status() sees
 * changes that a session's settings program made to the entry since the last call. It resolves the
 * Exec program to a file and compares that with executable_ by identity, so an entry for another
 * program does not count as ours. Registering and unregistering report failures by throwing
 * through fail(), while status() turns an unreadable entry into a value of its own.
 */
#include "Pelago/AutostartService.h"

#include "Pelago/DesktopEntry.h"
#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files.h"
#include "PelagoCore/Platform/Preferences.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelago {

namespace {

namespace fs = std::filesystem;

// Takes the error number as a value because cleanup between the failure and the throw, such as
// unlink(), may overwrite errno.
[[noreturn]] void fail(int errorNumber, const std::string& operation, const fs::path& path) {
  const Error cause = Error::posix(errorNumber);
  throw Error(cause.domain(), cause.code(),
              "Cannot " + operation + " the autostart entry " + path.string() + ": " + cause.description(),
              "{operation: " + operation + ", path: " + path.string() + ", errno: " + std::to_string(cause.code()) + "}");
}

// Creates the missing folders of `folder` with mode 0700, as the base-directory rules ask.
void createFolders(const fs::path& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) == 0) return;
  // Parents come first, since mkdir() makes one level only. The parent of "/" is "/" itself, so
  // the comparison ends the recursion there; a single relative name has no parent and ends it too.
  if (folder.has_parent_path() && folder.parent_path() != folder) createFolders(folder.parent_path());
  // EEXIST is accepted because another process may create the folder between the stat() above and
  // this call.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, "create the folder of", folder);
}

// Compares device and inode, not text, so a symbolic link and its target are the same file. A path
// that cannot be examined equals nothing, not even itself.
bool sameFile(const fs::path& a, const fs::path& b) {
  struct stat first {}, second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The desktops' autostart settings, in the order they are tried.
const std::vector<QStringList>& settingsCommands() {
  // In each list the first element is the program and the rest are its arguments;
  // openSystemSettingsLoginItems() relies on this split.
  static const std::vector<QStringList> commands = {
      {QStringLiteral("gnome-session-properties")},
      {QStringLiteral("kcmshell5"), QStringLiteral("kcm_autostart")},
      {QStringLiteral("xfce4-session-settings")},
  };
  return commands;
}

// One write() may take only part of the text, so the loop continues from the count already
// written. On false, errno tells the reason.
bool writeAll(int descriptor, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t done = write(descriptor, text.data() + written, text.size() - written);
    if (done < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno, so one is supplied; otherwise the caller would report a stale
    // number.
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
  const SettingsFile entry = readSettingsFile(entry_);
  if (entry.status == SettingsFileStatus::absent) return LoginItemStatus::notRegistered;
  if (entry.status == SettingsFileStatus::unreadable) return LoginItemStatus::unavailable;
  auto values = DesktopEntry::readGroup(entry.text);
  const std::optional<std::string> program = DesktopEntry::execProgram(values["Exec"]);
  if (!program || !isExecutable(*program)) return LoginItemStatus::notFound;
  // Tested after the program, so a switched-off entry that starts something else is notFound, not
  // requiresApproval.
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
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to the usual system folders, while a PATH that is set but empty
  // yields no folder and so no match.
  std::stringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder) / program;
    if (folder.empty() || access(candidate.c_str(), X_OK) != 0) continue;
    // The first executable hit decides, even when it is not ours. With
    // PATH=/usr/local/bin:/usr/bin, another program of that name in /usr/local/bin hides ours in
    // /usr/bin.
    return sameFile(candidate, executable_);
  }
  return false;
}

void AutostartService::registerLoginItem() {
  const fs::path folder = entry_.parent_path();
  createFolders(folder);
  // A hidden name without the .desktop extension: no session ever reads a half-written entry.
  std::string temporary = (folder / ".pelago.desktop.XXXXXX").string();
  // mkostemp() replaces the X characters in place, so `temporary` holds the real name afterwards
  // for rename() and unlink().
  const int descriptor = mkostemp(temporary.data(), O_CLOEXEC);
  if (descriptor < 0) fail(errno, "write", entry_);
  int error = 0;
  // The temporary file starts with mode 0600, hence the fchmod(). Syncing before the rename keeps
  // a crash from leaving the final name on incomplete content.
  if (!writeAll(descriptor, entryText(executable_)) || fchmod(descriptor, 0644) != 0 || fsync(descriptor) != 0) {
    error = errno;
  }
  // Closes in either case, but keeps the earlier error, which is the cause worth reporting.
  if (close(descriptor) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), entry_.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    fail(error, "write", entry_);
  }
}

void AutostartService::unregisterLoginItem() {
  // A missing entry is already the wanted result, so unregistering twice succeeds.
  if (unlink(entry_.c_str()) != 0 && errno != ENOENT) fail(errno, "remove", entry_);
}

void AutostartService::openSystemSettingsLoginItems() {
  for (const QStringList& command : settingsCommands()) {
    const QString program = QStandardPaths::findExecutable(command.front());
    // A program that is found but does not start counts as absent, and the next one is tried. For
    // a list of one element, mid(1) is empty.
    if (!program.isEmpty() && QProcess::startDetached(program, command.mid(1))) return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(toQString(entry_.parent_path())));
}

}  // namespace pelago
