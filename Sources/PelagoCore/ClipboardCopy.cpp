// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/ClipboardCopy.h"

#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Images/Images.h"
#include "PelagoCore/Recognition.h"

#include "Dispatch/SerialQueue.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <latch>
#include <time.h>
#include <unistd.h>

namespace pelago {

namespace {

// The whole file, read as image files are (readImageFile): a file that is no regular file or is
// beyond the size limit is refused without being read, as no picture of ours. Throws the failure:
// it ends the copy.
QByteArray readScreenshot(const std::filesystem::path& path, FileEntry* values = nullptr) {
  return readImageFile(path, values).value();
}

// The queue that encodes the PNG of a non-PNG picture while the copy's own thread makes its TIFF.
// Made on first use and never destroyed, so that no copy finishing while the process ends meets its
// destructor.
Dispatch::SerialQueue& pngEncodingQueue() {
  static Dispatch::SerialQueue* const queue =
      new Dispatch::SerialQueue("Pelago.encodePNG", Dispatch::QualityOfService::userInitiated);
  return *queue;
}

// encodePNG(picture) on pngEncodingQueue(), begun at construction; result() waits for it and gives
// the PNG, or throws what the encoding threw (std::bad_alloc). The destructor waits as well: the
// encoding reads the caller's picture.
class PNGEncoding {
 public:
  explicit PNGEncoding(const QImage& picture) {
    pngEncodingQueue().async([this, &picture] {
      try {
        png_ = encodePNG(picture);
      } catch (...) {
        failure_ = std::current_exception();
      }
      done_.count_down();
    });
  }
  ~PNGEncoding() { done_.wait(); }
  PNGEncoding(const PNGEncoding&) = delete;
  PNGEncoding& operator=(const PNGEncoding&) = delete;

  QByteArray result() {
    done_.wait();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(png_);
  }

 private:
  std::latch done_{1};
  QByteArray png_;
  std::exception_ptr failure_;
};

// The three representations of the picture in `bytes`, read from `url`. A non-PNG file's PNG is
// encoded from the decoded picture on pngEncodingQueue() while this thread makes and checks the
// TIFF; the picture lives until both are done.
std::vector<PasteboardRepresentation> clipboardItem(const std::filesystem::path& url, const QByteArray& bytes) {
  const std::optional<QImage> picture = decodeImage(bytes);
  if (!picture) throw Error::pelago(Error::cannotDecodeImage);
  const bool isPNG = lowercaseExtension(url) == "png";
  std::optional<PNGEncoding> encodedPNG;
  if (!isPNG) encodedPNG.emplace(*picture);
  QByteArray tiff = encodeTIFF(*picture);
  const bool tiffLoads = !tiff.isEmpty() && tiffReadsBack(tiff, picture->size());
  QByteArray png = isPNG ? bytes : encodedPNG->result();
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

Dispatch::Marks<std::filesystem::path>& copiesUnderWay() {
  // Never destroyed: a mark may end on a queue's thread while the process exits.
  static auto* const marks = new Dispatch::Marks<std::filesystem::path>;
  return *marks;
}

}  // namespace

CopyUnderWay::CopyUnderWay(std::filesystem::path url) : mark_(copiesUnderWay().mark(std::move(url))) {}

void waitForCopyOf(const std::filesystem::path& url) { copiesUnderWay().waitUntilFree(url); }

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

std::chrono::nanoseconds preparationDelay(const std::filesystem::path& url) {
  const std::optional<Timestamp> changed = fileEntry(url).statusChangeDate;
  if (!changed) return {};
  const Timestamp now = coarseNow();
  if (now > *changed) return {};
  timespec resolution{};
  clock_getres(CLOCK_REALTIME_COARSE, &resolution);
  const auto tick = std::chrono::seconds(resolution.tv_sec) + std::chrono::nanoseconds(resolution.tv_nsec);
  // The coarse clock moves past `changed` by the next tick after it. A file stamped further ahead
  // (the clock was set back) is read after a few ticks anyway, and its copy reads it afresh.
  return std::min<std::chrono::nanoseconds>(*changed - now + tick, 3 * tick);
}

PreparedCopy prepareCopy(const std::filesystem::path& url) {
  PreparedCopy prepared;
  prepared.underWay.emplace(url);
  prepared.preparedAt = coarseNow();
  // The values of what is read, from its descriptor: the copy later compares the path's with them.
  const QByteArray bytes = readScreenshot(url, &prepared.file);
  prepared.item = clipboardItem(url, bytes);
  prepared.byteCount = bytes.size();
  return prepared;
}

bool holdsFor(const PreparedCopy& prepared, const std::filesystem::path& url) {
  return prepared.file.url == url && unchangedSince(prepared.file, prepared.preparedAt, fileEntry(url));
}

std::int64_t copyToPasteboard(const std::filesystem::path& url, Pasteboard& pasteboard, const PreparedCopy& prepared) {
  const std::lock_guard hold(clipboardCopyLock());
  if (!holdsFor(prepared, url)) return copyAfresh(url, pasteboard);
  return write(url, pasteboard, prepared.item, prepared.byteCount);
}

}  // namespace pelago
