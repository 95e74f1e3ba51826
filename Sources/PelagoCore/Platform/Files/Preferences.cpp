// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Platform/Files/Preferences.h"

#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files/Files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelago {

namespace {

// The home folder of a password database entry found by `lookup` (getpwuid_r or getpwnam_r, which
// unlike their plain forms are safe on any thread).
template <typename Lookup>
std::optional<std::string> passwordHome(Lookup lookup) {
  // The lookup writes the entry's strings into this buffer and reports ERANGE when they do not
  // fit. The size then doubles from 4096 bytes up to 1 MiB; an ERANGE at that size ends the search
  // with none.
  std::vector<char> buffer(4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int result = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (result == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A lookup that finds no such user may still return 0, with `found` left null, so both have to
    // be checked.
    if (result != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    // Copied because pw_dir points into `buffer`, which is gone after the return.
    return std::string(found->pw_dir);
  }
}

std::optional<std::string> homeOfUser(const std::string& name) {
  return passwordHome([&](passwd* entry, char* buffer, size_t size, passwd** found) {
    return getpwnam_r(name.c_str(), entry, buffer, size, found);
  });
}

// A variable set to an empty string counts as unset, so callers go on to their fallback.
std::optional<std::string> nonEmptyEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The folder of one line of a user-dirs file (see userDirectory()), or none when the line is not of
// that form or sets another name.
std::optional<std::string> userDirsLineValue(std::string_view line, std::string_view name) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.substr(0, name.size()) != name) return std::nullopt;
  line.remove_prefix(name.size());
  // The name has to end right here, which also refuses longer names that begin with it: looking
  // for XDG_DOC in a XDG_DOCUMENTS_DIR line leaves "UMENTS_DIR=", not an equals sign and a quote.
  if (line.substr(0, 2) != "=\"") return std::nullopt;
  line.remove_prefix(2);
  std::string value;
  constexpr std::string_view home = "$HOME";
  // The character after $HOME is checked so that "$HOMEDIR/x" is not taken for it; such a line
  // falls to the next branch and is refused, as it does not begin with a slash. A line that ends
  // right after $HOME passes here and fails below for want of a closing quote.
  if (line.substr(0, home.size()) == home && (line.size() == home.size() || line[home.size()] == '/' ||
                                              line[home.size()] == '"')) {
    value = homeFolder().string();
    line.remove_prefix(home.size());
  } else if (line.empty() || line.front() != '/') {
    return std::nullopt;
  }
  size_t at = 0;
  for (;; ++at) {
    if (at == line.size()) return std::nullopt;  // no closing quote
    const char c = line[at];
    if (c == '"') break;
    if (c == '$' || c == '`' || c == '\0') return std::nullopt;
    // Only these four characters lose the backslash before them; before any other, the backslash
    // stays in the value. An escaped quote is taken here, past the check above, and so does not
    // end the path.
    if (c == '\\' && at + 1 < line.size() && std::string_view("\"\\$`").find(line[at + 1]) != std::string_view::npos) {
      value += line[++at];
      continue;
    }
    value += c;
  }
  // Then blanks, and a comment after them (a "#" right after the quote would still be part of the word).
  const std::string_view after = line.substr(at + 1);
  const size_t text = after.find_first_not_of(" \t\r");
  // After the closing quote, ` #note` is accepted, while `#note` without a blank and ` note` are
  // refused. The "\r" among the blanks lets lines with CRLF endings through.
  if (text != std::string_view::npos && (text == 0 || after[text] != '#')) return std::nullopt;
  return value;
}

}  // namespace

std::filesystem::path homeFolder() {
  if (auto home = nonEmptyEnvironment("HOME")) return *home;
  const uid_t user = getuid();
  auto home = passwordHome([&](passwd* entry, char* buffer, size_t size, passwd** found) {
    return getpwuid_r(user, entry, buffer, size, found);
  });
  // With neither a variable nor a password entry the root stands in, so callers need no case for a
  // missing home.
  return home.value_or("/");
}

namespace {

// A base directory: the variable's value when it is an absolute path (the base-directory rules ignore
// a relative one), else `fallback` under the home folder.
std::filesystem::path baseDirectory(const char* variable, const char* fallback) {
  if (auto configured = nonEmptyEnvironment(variable)) {
    if (std::filesystem::path(*configured).is_absolute()) return *configured;
  }
  return homeFolder() / fallback;
}

}  // namespace

std::filesystem::path configHome() { return baseDirectory("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path dataHome() { return baseDirectory("XDG_DATA_HOME", ".local/share"); }

std::string expandTilde(const std::string& path) {
  if (path.empty() || path.front() != '~') return path;
  const size_t slash = path.find('/');
  // For "~bob/x" the slash is at 4, so the name is the 3 characters "bob" and the rest "/x". For
  // "~" or "~/x" the name is empty, which means the current user.
  const std::string name = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
  if (name.empty()) return homeFolder().string() + rest;
  if (auto home = homeOfUser(name)) return *home + rest;
  return path;
}

Result<std::string> readSettingsFile(const std::filesystem::path& file) {
  const Result<ReadableFile> opened = ReadableFile::open(file, ReadableFile::Links::follow);
  if (!opened) return opened.error();
  // Checked on the open descriptor before anything is read, so readAll() reserves at most the
  // limit. Values that could not be read fail here as well.
  if (!opened->isRegularFileOfAtMost(settingsFileSizeLimit)) {
    return Error(Error::Domain::file, Error::fileReadUnknown,
                 "The file \u201C" + file.string() + "\u201D is no regular file of at most " +
                     std::to_string(settingsFileSizeLimit / 1024) + " KB.",
                 file.string());
  }
  const Result<QByteArray> bytes = opened->readAll();
  if (!bytes) return bytes.error();
  return bytes->toStdString();
}

void writeSettingsFile(const std::filesystem::path& file, const std::string& text, unsigned newFileMode) {
  std::error_code error;
  // Links are resolved first, because rename() would otherwise replace the link itself with a
  // plain file. The path may end in parts that do not exist yet; these are kept as they are.
  std::filesystem::path target = std::filesystem::weakly_canonical(std::filesystem::absolute(file), error);
  if (error) throw Error::file(error.value(), file.string());
  const std::filesystem::path folder = target.parent_path();
  std::filesystem::path made;
  // Makes the folders from the root down: "/", "/home", "/home/a" and so on. EEXIST is the normal
  // answer for those already there.
  for (const std::filesystem::path& component : folder) {
    made /= component;
    if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) throw Error::file(errno, made.string());
  }
  struct stat existing {};
  const bool replaces = stat(target.c_str(), &existing) == 0;
  // The mask keeps the permission bits and drops the file type: 0100644 becomes 0644.
  const mode_t mode = replaces ? (existing.st_mode & 07777) : static_cast<mode_t>(newFileMode);

  // In the target's own folder because rename() replaces a file in one step only within a file
  // system. mkostemp() writes the chosen name over the X's in this string, which the rename and
  // the unlink below then use.
  std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int descriptor = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600 until fchmod
  if (descriptor < 0) throw Error::file(errno, target.string());
  int failure = 0;
  // write() may take only part of the text, so the loop goes on from what was written. An
  // interrupted call is repeated; any other error ends the loop and is kept in `failure`.
  for (size_t written = 0; failure == 0 && written < text.size();) {
    const ssize_t got = write(descriptor, text.data() + written, text.size() - written);
    if (got >= 0) {
      written += static_cast<size_t>(got);
    } else if (errno != EINTR) {
      failure = errno;
    }
  }
  // fchmod() sets the mode exactly, without the umask. The sync has to come before the rename, or
  // a crash could leave the new name on a file whose data never reached the disk.
  if (failure == 0 && (fchmod(descriptor, mode) != 0 || fsync(descriptor) != 0)) failure = errno;
  // Closed even after a failure, but the first error is the one reported.
  if (close(descriptor) != 0 && failure == 0) failure = errno;
  if (failure == 0 && rename(temporary.c_str(), target.c_str()) != 0) failure = errno;
  if (failure != 0) {
    // Any failure up to the rename leaves the old file as it was; only the temporary one has to
    // go.
    unlink(temporary.c_str());
    throw Error::file(failure, target.string());
  }
}

std::optional<std::string> keyFileValue(const std::filesystem::path& file, std::string_view group,
                                        std::string_view key) {
  const Result<std::string> read = readSettingsFile(file);
  if (!read) return std::nullopt;
  std::istringstream in(*read);
  std::optional<std::string> value;
  bool inCountedGroup = true;  // lines before the first header belong to no group, and count
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t end = line.find(']');
      // For "[Group]" the bracket is at 6, and the 5 characters from 1 are compared. A header
      // without a closing bracket counts as another group, so the lines after it are skipped.
      inCountedGroup = end != std::string::npos && std::string_view(line).substr(1, end - 1) == group;
      continue;
    }
    if (!inCountedGroup) continue;
    const size_t equals = line.find('=');
    // The whole text before the first "=" has to equal the key, so "key =x" does not match "key".
    if (equals == std::string::npos || std::string_view(line).substr(0, equals) != key) continue;
    // No early exit: a later match overwrites this one. Further equals signs stay in the value, so
    // "key=a=b" gives "a=b".
    value = line.substr(equals + 1);
  }
  return value;
}

std::filesystem::path userDirsFile() { return configHome() / "user-dirs.dirs"; }

std::optional<std::filesystem::path> userDirectory(const std::filesystem::path& file, std::string_view name) {
  const Result<std::string> read = readSettingsFile(file);
  if (!read) return std::nullopt;
  std::optional<std::filesystem::path> folder;
  std::string_view rest = *read;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    // A line that does not count leaves an earlier folder in place. For a last line without a
    // newline `end` is npos, and substr() then takes all that remains.
    if (auto value = userDirsLineValue(rest.substr(0, end), name)) folder = std::move(*value);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return folder;
}

}  // namespace pelago
