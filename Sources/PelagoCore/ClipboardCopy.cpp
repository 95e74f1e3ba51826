#include "PelagoCore/ClipboardCopy.h"

#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files.h"
#include "PelagoCore/Platform/Images.h"
#include "PelagoCore/Recognition.h"

#include <cerrno>
#include <future>
#include <unistd.h>

namespace pelago {

namespace {

// The whole file, read as image files are (readImageFile): a file that is no regular file or is
// beyond the size limit is refused without being read, as no picture of ours.
QByteArray readScreenshot(const std::filesystem::path& path, FileEntry* values = nullptr) {
  std::optional<QByteArray> bytes = readImageFile(path, values);
  if (!bytes) throw Error::pelago(Error::cannotDecodeImage);
  return std::move(*bytes);
}

// The three representations of the picture in `bytes`, read from `url`. A non-PNG file's PNG is
// encoded from the decoded picture on a second thread while this one makes and checks the TIFF;
// the picture lives until both are done.
std::vector<PasteboardRepresentation> clipboardItem(const std::filesystem::path& url, const QByteArray& bytes) {
  const std::optional<QImage> picture = decodeImage(bytes);
  if (!picture) throw Error::pelago(Error::cannotDecodeImage);
  const bool isPNG = lowercaseExtension(url) == "png";
  std::future<QByteArray> encodedPNG;
  if (!isPNG) encodedPNG = std::async(std::launch::async, [&picture] { return encodePNG(*picture); });
  QByteArray tiff = encodeTIFF(*picture);
  const bool tiffLoads = !tiff.isEmpty() && tiffReadsBack(tiff, picture->size());
  QByteArray png = isPNG ? bytes : encodedPNG.get();
  if (!tiffLoads) throw Error::pelago(Error::cannotDecodeImage);
  if (png.isEmpty()) throw Error::pelago(Error::cannotCreatePNGClipboardData);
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
  if (!pasteboard.writeItem(item)) throw Error::pelago(Error::cannotWriteClipboard);
  return byteCount;
}

std::int64_t copyAfresh(const std::filesystem::path& url, Pasteboard& pasteboard) {
  const QByteArray bytes = readScreenshot(url);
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
  // The values of what is read, from its descriptor: the copy later compares the path's with them.
  const QByteArray bytes = readScreenshot(url, &prepared.file);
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
