// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Platform/Images/FreedesktopThumbnails.h"

#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Images/Images.h"

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pelago {

namespace {

// An entry larger than this is not a thumbnail of ours to read (an xx-large PNG is a few MB).
constexpr std::int64_t entryByteLimit = 16 << 20;

// Entries are deflated at zlib's fastest level: for an xx-large screenshot that is a third of the
// default level's time for 5 % more bytes, and the entry reads back faster too. Qt's PNG writer
// takes the compression on a scale of 0 to 100, of which 11 to 20 are zlib's level 1.
constexpr int entryCompression = 11;

const char* folderName(FreedesktopThumbnails::Size size) {
  return size == FreedesktopThumbnails::Size::xLarge ? "x-large" : "xx-large";
}

int pixels(FreedesktopThumbnails::Size size) { return static_cast<int>(size); }

// Thumb::MTime: the modification time in whole seconds since the epoch.
std::optional<long long> mtimeSeconds(const FileEntry& values) {
  if (!values.modificationDate) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(values.modificationDate->time_since_epoch()).count();
}

// The entry's bytes through one descriptor (no link followed, nothing that could block); none when
// it is missing or cannot be read, a cache miss like any other (the thumbnail is made anew).
std::optional<QByteArray> readEntryFile(const std::filesystem::path& path) {
  const Result<ReadableFile> opened = ReadableFile::open(path);
  if (!opened || !opened->isRegularFileOfAtMost(entryByteLimit)) return std::nullopt;
  Result<QByteArray> bytes = opened->readAll();
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Makes `folder` and its missing parents, each new one 0700.
bool makeFolders(const std::filesystem::path& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
  if (folder.has_parent_path() && folder.parent_path() != folder && !makeFolders(folder.parent_path())) return false;
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

enum class Links { refuse, follow };

// Whether `folder` is missing, or a folder of this user that neither its group nor others may write.
bool isMissingOrOwnFolder(const std::filesystem::path& folder, Links links) {
  struct stat status {};
  if ((links == Links::follow ? ::stat(folder.c_str(), &status) : ::lstat(folder.c_str(), &status)) != 0) {
    return errno == ENOENT;
  }
  return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool writeAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += wrote;
  }
  return true;
}

}  // namespace

std::optional<FreedesktopThumbnails> FreedesktopThumbnails::forUser() {
  // A relative XDG_CACHE_HOME is invalid by the base directory rules and is ignored.
  std::optional<FreedesktopThumbnails> cache;
  if (const char* folder = std::getenv("XDG_CACHE_HOME"); folder != nullptr && folder[0] == '/') {
    cache.emplace(std::filesystem::path(folder) / "thumbnails");
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    cache.emplace(std::filesystem::path(home) / ".cache" / "thumbnails");
  }
  if (cache && !cache->isTrusted()) cache.reset();
  return cache;
}

bool FreedesktopThumbnails::isTrusted() const {
  if (!isMissingOrOwnFolder(root_.parent_path(), Links::follow) || !isMissingOrOwnFolder(root_, Links::refuse)) {
    return false;
  }
  return std::ranges::all_of(
      sizes, [&](Size size) { return isMissingOrOwnFolder(root_ / folderName(size), Links::refuse); });
}

std::filesystem::path FreedesktopThumbnails::entryPath(const std::filesystem::path& file, Size size) const {
  const QByteArray digest = QCryptographicHash::hash(fileURLString(file).toLatin1(), QCryptographicHash::Md5).toHex();
  return root_ / folderName(size) / (digest.toStdString() + ".png");
}

std::optional<QImage> FreedesktopThumbnails::read(const std::filesystem::path& file, const FileEntry& values,
                                                  Size size) const {
  const std::optional<long long> mtime = mtimeSeconds(values);
  if (!mtime) return std::nullopt;
  std::optional<QByteArray> bytes = readEntryFile(entryPath(file, size));
  if (!bytes) return std::nullopt;
  // Anyone may have written the entry: its keys are within the bound of text a decode may inflate.
  bytes = withBoundedPngText(*bytes);
  QBuffer buffer(&*bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "png");
  reader.setDecideFormatFromContent(false);
  const QSize stored = reader.size();
  if (!stored.isValid() || std::max(stored.width(), stored.height()) > pixels(size)) return std::nullopt;
  QImage image;
  if (!reader.read(&image) || image.isNull()) return std::nullopt;
  if (image.text(QStringLiteral("Thumb::URI")) != fileURLString(file)) return std::nullopt;
  bool ok = false;
  if (image.text(QStringLiteral("Thumb::MTime")).toLongLong(&ok) != *mtime || !ok) return std::nullopt;
  const QString byteCount = image.text(QStringLiteral("Thumb::Size"));
  if (!byteCount.isEmpty() && (!values.size || byteCount.toLongLong(&ok) != *values.size || !ok)) return std::nullopt;
  return image;
}

bool FreedesktopThumbnails::write(const std::filesystem::path& file, const FileEntry& values, QSize stored, Size size,
                                  const QImage& thumbnail) const {
  const std::optional<long long> mtime = mtimeSeconds(values);
  if (!mtime || thumbnail.isNull() || std::max(thumbnail.width(), thumbnail.height()) > pixels(size)) return false;
  // The standard forbids thumbnails of the cache's own files.
  const std::filesystem::path relative = file.lexically_relative(root_);
  if (!relative.empty() && *relative.begin() != "..") return false;

  // The keys go on the image: the writer's own text option splits keys at their colons.
  QImage entry = thumbnail;
  entry.setText(QStringLiteral("Thumb::URI"), fileURLString(file));
  entry.setText(QStringLiteral("Thumb::MTime"), QString::number(*mtime));
  if (values.size) entry.setText(QStringLiteral("Thumb::Size"), QString::number(*values.size));
  if (stored.isValid()) {
    entry.setText(QStringLiteral("Thumb::Image::Width"), QString::number(stored.width()));
    entry.setText(QStringLiteral("Thumb::Image::Height"), QString::number(stored.height()));
  }
  entry.setText(QStringLiteral("Software"), QStringLiteral("Pelago"));
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setCompression(entryCompression);
    if (!writer.write(entry)) return false;
  }

  const std::filesystem::path target = entryPath(file, size);
  // Checked again once the folders are there: one made meanwhile by someone else is not written to.
  if (!makeFolders(target.parent_path()) || !isTrusted()) return false;
  std::string temporary = target.string() + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return false;
  const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, png);
  const bool closed = ::close(fd) == 0;
  if (written && closed && ::rename(temporary.c_str(), target.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace pelago
