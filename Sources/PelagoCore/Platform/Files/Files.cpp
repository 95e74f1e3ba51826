// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Platform/Files/Files.h"

#include "PelagoCore/Error.h"

#include <QFile>
#include <QUrl>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace pelago {

namespace {

// statx counts the nanoseconds forward from the second, also before 1970, so the plain sum is
// right there too: -1 s and 500000000 ns give half a second before the epoch.
Timestamp timestampFrom(const struct statx_timestamp& time) {
  return Timestamp(std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec));
}

// The values of `name` in the folder `directoryDescriptor` (symbolic links not followed), or, with
// `flags` AT_EMPTY_PATH and an empty name, of the open file `directoryDescriptor` itself.
FileEntry entryFrom(std::filesystem::path url, int directoryDescriptor, const char* name,
                    int flags = AT_SYMLINK_NOFOLLOW) {
  FileEntry entry;
  entry.url = std::move(url);
  struct statx values {};
  constexpr unsigned mask = STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME | STATX_CTIME | STATX_INO;
  // A failed statx gives an entry that holds only its url, with valuesReadable still false, and no
  // error. That way one file that vanishes during a listing does not end the listing.
  if (statx(directoryDescriptor, name, flags | AT_STATX_SYNC_AS_STAT, mask, &values) != 0) {
    return entry;
  }
  entry.valuesReadable = true;
  // The file system may leave out values that were asked for. Only a bit set in stx_mask says that
  // a field was filled in, so an unset one leaves the optional empty instead of giving a zero that
  // looks real.
  entry.isRegularFile = (values.stx_mask & STATX_TYPE) != 0 && S_ISREG(values.stx_mode);
  if ((values.stx_mask & STATX_SIZE) != 0) entry.size = static_cast<std::int64_t>(values.stx_size);
  if ((values.stx_mask & STATX_MTIME) != 0) entry.modificationDate = timestampFrom(values.stx_mtime);
  if ((values.stx_mask & STATX_CTIME) != 0) entry.statusChangeDate = timestampFrom(values.stx_ctime);
  // Falls back on the modification date set just above, so this has to come after it. Both stay
  // empty when the file system reports neither.
  entry.creationDate = (values.stx_mask & STATX_BTIME) != 0 ? std::optional(timestampFrom(values.stx_btime))
                                                             : entry.modificationDate;
  entry.inode = values.stx_ino;
  // Major number in the upper 32 bits, minor in the lower: device 8:1 becomes 0x800000001. The
  // cast comes before the shift because shifting a 32-bit value by 32 is undefined.
  entry.device = (static_cast<std::uint64_t>(values.stx_dev_major) << 32) | values.stx_dev_minor;
  return entry;
}

// Lets unique_ptr close the stream on every way out, exceptions included. closedir() also closes
// the descriptor beneath the stream, so nobody else may close that one.
struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

}  // namespace

Result<ReadableFile> ReadableFile::open(const std::filesystem::path& path, Links links) {
  const int descriptor =
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (links == Links::refuse ? O_NOFOLLOW : 0));
  if (descriptor < 0) return Error::file(errno, path.string());
  // AT_EMPTY_PATH replaces the default flag, so the values come from the descriptor and not from a
  // second look at the name. If they cannot be read, the file is still returned open, and
  // isRegularFileOfAtMost() then refuses it.
  return ReadableFile(descriptor, entryFrom(path, descriptor, "", AT_EMPTY_PATH));
}

ReadableFile::ReadableFile(int descriptor, FileEntry values) : descriptor_(descriptor), values_(std::move(values)) {}

// The -1 left behind keeps the destructor of the moved-from object from closing a descriptor that
// now belongs to this one.
ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), values_(std::move(other.values_)) {}

ReadableFile::~ReadableFile() {
  if (descriptor_ >= 0) close(descriptor_);
}

// An unknown size counts as too large; a size equal to the limit is accepted.
bool ReadableFile::isRegularFileOfAtMost(std::int64_t maxBytes) const {
  return values_.isRegularFile && values_.size && *values_.size <= maxBytes;
}

Result<QByteArray> ReadableFile::readAll() const {
  const std::int64_t size = values_.size.value_or(0);
  // The buffer starts uninitialised, so the truncate() at the end is what keeps bytes that were
  // never read from reaching the caller. With a size of 10 and a first read of 6, the next asks
  // for 4 bytes at offset 6; if that gives 0, 6 bytes are returned.
  QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
  std::int64_t done = 0;
  while (done < size) {
    // pread: the position may have been moved by a reader of the descriptor (a header read).
    const ssize_t got = pread(descriptor_, bytes.data() + done, static_cast<std::size_t>(size - done), done);
    if (got == 0) break;  // cut short since it was opened
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error::file(errno, values_.url.string());
    }
    done += got;
  }
  bytes.truncate(static_cast<qsizetype>(done));
  return bytes;
}

std::vector<FileEntry> listFolder(const std::filesystem::path& folder) {
  std::unique_ptr<DIR, DirectoryCloser> directory(opendir(folder.c_str()));
  if (!directory) throw Error::file(errno, folder.string());
  // The stream keeps ownership of this descriptor. Looking entries up through it ties them to the
  // folder that was opened, even if its path comes to lead elsewhere during the listing.
  const int descriptor = dirfd(directory.get());
  std::vector<FileEntry> entries;
  // readdir() returns null both at the end and on an error, and only errno tells them apart, so it
  // has to be 0 before each call.
  errno = 0;
  while (const dirent* item = readdir(directory.get())) {
    if (item->d_name[0] == '.') continue;
    entries.push_back(entryFrom(folder / item->d_name, descriptor, item->d_name));
    // entryFrom() may have left an errno from a failed statx, which would otherwise pass for a
    // failure of the listing once readdir() reaches the end.
    errno = 0;
  }
  if (errno != 0) throw Error::file(errno, folder.string());
  return entries;
}

FileEntry fileEntry(const std::filesystem::path& path) {
  return entryFrom(path, AT_FDCWD, path.c_str());
}

std::vector<std::string> folderNames(int directoryDescriptor, const std::filesystem::path& folder) {
  // A descriptor of its own: readdir moves the position of the one it reads.
  const int own = openat(directoryDescriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) throw Error::file(errno, folder.string());
  std::unique_ptr<DIR, DirectoryCloser> directory(fdopendir(own));
  if (!directory) {
    // Saved first, since close() may change errno. The descriptor is closed by hand here because
    // fdopendir() takes it over only when it succeeds.
    const int error = errno;
    ::close(own);
    throw Error::file(error, folder.string());
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* item = readdir(directory.get())) {
    if (item->d_name[0] != '.') names.emplace_back(item->d_name);
    errno = 0;
  }
  if (errno != 0) throw Error::file(errno, folder.string());
  return names;
}

// `folder` only builds the url; the lookup itself goes through the descriptor.
FileEntry fileEntryIn(int directoryDescriptor, const std::filesystem::path& folder, const std::string& name) {
  return entryFrom(folder / name, directoryDescriptor, name.c_str());
}

// The comparison with `since` is strict: a status change at exactly `since` counts as changed. A
// size or modification date missing from both entries compares equal, but a missing status-change
// date in `before` always gives false.
bool unchangedSince(const FileEntry& before, Timestamp since, const FileEntry& now) {
  return before.valuesReadable && now.valuesReadable && before.statusChangeDate && *before.statusChangeDate < since &&
         now.device == before.device && now.inode == before.inode && now.size == before.size &&
         now.modificationDate == before.modificationDate && now.statusChangeDate == before.statusChangeDate;
}

std::optional<std::int64_t> fileSize(const std::filesystem::path& path) {
  struct stat values {};
  // lstat does not follow links, so a symbolic link gives the size of the link itself, unlike
  // fileExists(), which looks at what it leads to.
  if (lstat(path.c_str(), &values) != 0) return std::nullopt;
  return static_cast<std::int64_t>(values.st_size);
}

bool fileExists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::filesystem::path standardizedPath(const std::filesystem::path& path) {
  std::filesystem::path absolute = path;
  if (!path.is_absolute()) {
    // A current folder that has been deleted has no path; the root stands in, so this never throws.
    std::error_code unknown;
    std::filesystem::path base = std::filesystem::current_path(unknown);
    absolute = (unknown ? std::filesystem::path("/") : base) / path;
  }
  std::filesystem::path normal = absolute.lexically_normal();
  // lexically_normal() can leave a slash at the end: "/a/b/.." becomes "/a/". The loop below
  // removes it but stops at one character, so that "/" stays the root.
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

QString toQString(const std::filesystem::path& path) { return QFile::decodeName(path.c_str()); }

std::filesystem::path pathFromQString(const QString& path) { return QFile::encodeName(path).toStdString(); }

namespace {

QByteArray encodedFileURL(const std::filesystem::path& path) {
  // Unreserved characters are never escaped by toPercentEncoding; these are kept as QUrl keeps them.
  return "file://" + QByteArray::fromStdString(path.native()).toPercentEncoding("!$&'()*+,;=:@/[]");
}

}  // namespace

QString fileURLString(const std::filesystem::path& path) { return QString::fromLatin1(encodedFileURL(path)); }

QUrl fileURL(const std::filesystem::path& path) { return QUrl::fromEncoded(encodedFileURL(path), QUrl::StrictMode); }

}  // namespace pelago
