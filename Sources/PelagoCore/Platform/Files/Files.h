// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file layer: folder listings with the values the pipeline needs, sizes, and file URLs.
//
// A "file URL" in this program is an absolute, lexically normalised path ("." and ".." removed, no
// trailing slash, symbolic links left alone). Listings skip hidden entries (names beginning with
// "."), and describe each entry itself: a symbolic link is not a regular file. Safe on any thread.
#include "PelagoCore/Clock.h"
#include "PelagoCore/Result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelago {

struct FileEntry {
  std::filesystem::path url;
  // False when the entry's values could not be read (it vanished, or statx failed); the fields below
  // are then empty.
  bool valuesReadable = false;
  bool isRegularFile = false;
  std::optional<std::int64_t> size;
  // Birth time where the file system reports one, else the content-modification time.
  std::optional<Timestamp> creationDate;
  std::optional<Timestamp> modificationDate;
  std::optional<Timestamp> statusChangeDate;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
};

// A file we did not write (a screenshot in a shared folder, a setting), opened so that whatever is
// at the path cannot make the reader block or read without end: one open(2) that is non-blocking (a
// named pipe does not wait for a writer), close-on-exec, takes no controlling terminal and, unless
// links are followed, refuses a symbolic link; one fstat of that descriptor; and every later read
// through that same descriptor, so a name swapped meanwhile changes nothing that is read. Callers
// check values() (a regular file, a size they accept) before they read. One thread at a time; the
// descriptor is closed on destruction and moves with the object.
class ReadableFile {
 public:
  enum class Links { refuse, follow };

  // The file opened, or the file layer's Error from errno (a missing file is fileNoSuchFile; a
  // refused link fails with ELOOP).
  static Result<ReadableFile> open(const std::filesystem::path& path, Links links = Links::refuse);
  ~ReadableFile();
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;

  // The values of what was opened, from its descriptor (url is the path it was opened by).
  const FileEntry& values() const { return values_; }
  int descriptor() const { return descriptor_; }
  // Whether it is a regular file of at most `maxBytes`.
  bool isRegularFileOfAtMost(std::int64_t maxBytes) const;
  // Its bytes from the start, at most the size fstat gave (what is appended later is not read).
  // Only for a regular file; the file layer's Error on a read error.
  Result<QByteArray> readAll() const;

 private:
  ReadableFile(int descriptor, FileEntry values);

  int descriptor_;
  FileEntry values_;
};

// The non-hidden entries of `folder`, not recursive, in the order the file system returns them.
// Throws Error (file domain, classified from errno) when the folder cannot be listed.
std::vector<FileEntry> listFolder(const std::filesystem::path& folder);

// The values of one path, as listFolder() reports them (symbolic links not followed).
FileEntry fileEntry(const std::filesystem::path& path);

// For a model of a folder kept open: the non-hidden names of the folder open as
// `directoryDescriptor` (its path `folder`, for errors), read through a descriptor of its own, and
// the values of one name in it as listFolder() reports them (its url `folder` / `name`). Throws
// like listFolder().
std::vector<std::string> folderNames(int directoryDescriptor, const std::filesystem::path& folder);
FileEntry fileEntryIn(int directoryDescriptor, const std::filesystem::path& folder, const std::string& name);

// Whether `now` shows the file whose values `before` were read just after `since`, unchanged: the
// same device and inode, size, modification and status-change times, its status last changed before
// `since`. Work done on the file after `since` (a decode) then still holds for it; without the last
// condition a change within the same tick of the kernel's coarse clock could go unseen.
bool unchangedSince(const FileEntry& before, Timestamp since, const FileEntry& now);

// The size of the file now, or none when it cannot be read.
std::optional<std::int64_t> fileSize(const std::filesystem::path& path);

// Whether something is at the path now (symbolic links followed); false as well when that cannot be
// told, so a caller offers nothing it cannot vouch for.
bool fileExists(const std::filesystem::path& path);

// Absolute (relative to the current directory), lexically normal, without a trailing slash.
std::filesystem::path standardizedPath(const std::filesystem::path& path);

// The path as Qt text (file names are decoded as Qt decodes local file names), for showing it: a
// name that is no valid UTF-8 does not come back from its text (use fileURL() to hand a file on).
QString toQString(const std::filesystem::path& path);
std::filesystem::path pathFromQString(const QString& path);

// The "file://" URL of an absolute path, made from the path's bytes: every byte but the letters,
// digits, "-._~", "!$&'()*+,;=", ":", "@", "[]" and "/" is percent-escaped, so a name that is no valid
// UTF-8 still names its file, and decoding the escapes gives the path's bytes back. For valid
// UTF-8 it is what QUrl::fromLocalFile() writes. ASCII only.
QString fileURLString(const std::filesystem::path& path);
// The same URL as a QUrl (for drags), which keeps escapes that decode to no text as they are.
QUrl fileURL(const std::filesystem::path& path);

}  // namespace pelago
