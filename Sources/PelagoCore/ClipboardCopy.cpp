#include "PelagoCore/ClipboardCopy.h"

#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files.h"
#include "PelagoCore/Platform/Images.h"
#include "PelagoCore/Recognition.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelago {

namespace {

Error cannotDecode() { return Error::pelago(1, "Cannot decode image"); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~FileDescriptor() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

// The whole file, read to its end (whatever its size said when it was opened).
QByteArray readWholeFile(const std::filesystem::path& path) {
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw Error::file(errno, path.string());
  struct stat values {};
  QByteArray bytes;
  if (fstat(file.get(), &values) == 0 && values.st_size > 0) bytes.reserve(static_cast<qsizetype>(values.st_size));
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = read(file.get(), chunk, sizeof chunk);
    if (got == 0) return bytes;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Error::file(errno, path.string());
    }
    bytes.append(chunk, got);
  }
}

// The three representations of the picture in `bytes`, read from `url`. Each decoded picture lives
// only as long as it is needed.
std::vector<PasteboardRepresentation> clipboardItem(const std::filesystem::path& url, const QByteArray& bytes) {
  QByteArray tiff;
  {
    const std::optional<QImage> picture = decodeImage(bytes);
    if (!picture) throw cannotDecode();
    tiff = encodeTIFF(*picture);
  }
  if (tiff.isEmpty()) throw cannotDecode();

  QByteArray png;
  {
    // The TIFF must load back as a bitmap; a non-PNG file's PNG is made from that bitmap.
    const std::optional<QImage> bitmap = decodeImage(tiff);
    if (!bitmap) throw cannotDecode();
    if (lowercaseExtension(url) == "png") {
      png = bytes;
    } else {
      png = encodePNG(*bitmap);
      if (png.isEmpty()) throw Error::pelago(2, "Cannot create PNG clipboard data");
    }
  }
  return {{PasteboardType::fileURL, fileURLString(url).toUtf8() + "\r\n"},
          {PasteboardType::png, std::move(png)},
          {PasteboardType::tiff, std::move(tiff)}};
}

}  // namespace

std::mutex& clipboardCopyLock() {
  static std::mutex lock;
  return lock;
}

namespace {

// The end of every copy, under the lock.
std::int64_t write(const std::filesystem::path& url, Pasteboard& pasteboard,
                   const std::vector<PasteboardRepresentation>& item, std::int64_t byteCount) {
  // A screenshot deleted meanwhile is not put on the clipboard.
  if (access(url.c_str(), F_OK) != 0) throw Error::file(ENOENT, url.string());
  pasteboard.clearContents();
  if (!pasteboard.writeItem(item)) throw Error::pelago(4, "Cannot write clipboard");
  return byteCount;
}

std::int64_t copyAfresh(const std::filesystem::path& url, Pasteboard& pasteboard) {
  const QByteArray bytes = readWholeFile(url);
  return write(url, pasteboard, clipboardItem(url, bytes), bytes.size());
}

}  // namespace

std::int64_t copyToPasteboard(const std::filesystem::path& url, Pasteboard& pasteboard) {
  const std::lock_guard hold(clipboardCopyLock());
  return copyAfresh(url, pasteboard);
}

PreparedCopy prepareCopy(const std::filesystem::path& url) {
  PreparedCopy prepared;
  prepared.preparedAt = coarseNow();
  prepared.file = fileEntry(url);
  const QByteArray bytes = readWholeFile(url);
  prepared.item = clipboardItem(url, bytes);
  prepared.byteCount = bytes.size();
  return prepared;
}

std::int64_t copyToPasteboard(const std::filesystem::path& url, Pasteboard& pasteboard, const PreparedCopy& prepared) {
  const std::lock_guard hold(clipboardCopyLock());
  if (prepared.file.url != url || !unchangedSince(prepared.file, prepared.preparedAt, fileEntry(url))) {
    return copyAfresh(url, pasteboard);
  }
  return write(url, pasteboard, prepared.item, prepared.byteCount);
}

}  // namespace pelago
