// SPDX-License-Identifier: GPL-3.0-or-later
// The image paths on any file named like a screenshot (PELAGO_FUZZ_EXTENSION: png, jpg or heic):
// the copy to a clipboard, the pixel dimensions and the thumbnails. Nothing may crash, and
// - a copy either returns the file's length and leaves one item of file URL, PNG and TIFF (the PNG
//   the file's own bytes for a .png, the TIFF a picture), or fails with the program's error and leaves
//   the clipboard untouched;
// - a thumbnail is a picture no larger than asked for;
// - a PNG handed to a decoder keeps at most pngTextByteLimit bytes of text chunks and is never larger
//   than the file, and the input read as another program's thumbnail cache entry of the file gives
//   at most a picture of the entry's size.
#include "FuzzSupport.h"

#include "PelagoCore/ClipboardCopy.h"
#include "PelagoCore/Error.h"
#include "PelagoCore/FolderSnapshot.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Images/FreedesktopThumbnails.h"
#include "PelagoCore/Platform/Images/Images.h"
#include "MemoryPasteboard.h"

#include <QImage>

#include <algorithm>

namespace {

void checkCopy(const std::filesystem::path& file, std::size_t size) {
  pelago::MemoryPasteboard pasteboard;
  try {
    if (pelago::copyToPasteboard(file, pasteboard) != static_cast<std::int64_t>(size)) fuzz_support::fail("copy count");
  } catch (const pelago::Error& error) {
    if (!pasteboard.items().empty()) fuzz_support::fail("a failed copy touched the clipboard");
    if (error.domain() != pelago::Error::Domain::pelago ||
        (error.code() != pelago::Error::cannotDecodeImage && error.code() != pelago::Error::cannotCreatePNGClipboardData)) {
      fuzz_support::fail("a copy failed with an error other than decoding or PNG encoding");
    }
    return;
  }
  const std::vector<pelago::MemoryPasteboard::Item> items = pasteboard.items();
  if (items.size() != 1 || items.front().size() != 3) fuzz_support::fail("not one item of three representations");
  const pelago::MemoryPasteboard::Item& item = items.front();
  if (item[0].type != pelago::PasteboardType::fileURL || item[1].type != pelago::PasteboardType::png ||
      item[2].type != pelago::PasteboardType::tiff) {
    fuzz_support::fail("representations out of order");
  }
  if (file.extension() == ".png" && item[1].data.size() != static_cast<qsizetype>(size)) {
    fuzz_support::fail("a .png file's PNG is not its own bytes");
  }
  if (QImage::fromData(item[2].data, "TIFF").isNull()) fuzz_support::fail("the TIFF does not load");
}

void checkThumbnail(const std::filesystem::path& file, int maxPixelSize) {
  const std::optional<QImage> thumbnail = pelago::screenshotThumbnail(file, maxPixelSize);
  if (thumbnail && (thumbnail->isNull() || std::max(thumbnail->width(), thumbnail->height()) > maxPixelSize)) {
    fuzz_support::fail("a thumbnail larger than asked for");
  }
}

// The bytes of the text chunks (tEXt, zTXt, iTXt) of a PNG, whole chunks counted.
qsizetype textChunkBytes(const QByteArray& png) {
  qsizetype total = 0;
  for (qsizetype at = 8; at + 8 <= png.size();) {
    const auto* head = reinterpret_cast<const uchar*>(png.constData() + at);
    const qint64 length = (qint64{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    const QByteArrayView type(head + 4, 4);
    if (length > 0x7FFFFFFF || at + length + 12 > png.size()) break;
    if (type == "tEXt" || type == "zTXt" || type == "iTXt") total += length + 12;
    at += length + 12;
  }
  return total;
}

void checkBoundedText(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QByteArray bounded = pelago::withBoundedPngText(bytes);
  if (bounded.size() > bytes.size()) fuzz_support::fail("bounding the text made the PNG larger");
  if (bytes.startsWith("\x89PNG\r\n\x1a\n") && textChunkBytes(bounded) > pelago::pngTextByteLimit) {
    fuzz_support::fail("more text than the limit handed to a decoder");
  }
}

void checkCacheEntry(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size) {
  static const fuzz_support::InputFile cacheFolder("thumbnails");
  const pelago::FreedesktopThumbnails cache(cacheFolder.folder() / "thumbnails");
  const std::filesystem::path entry = cache.entryPath(file, pelago::FreedesktopThumbnails::Size::xLarge);
  std::filesystem::create_directories(entry.parent_path());
  fuzz_support::InputFile::writeTo(entry, data, size);
  const std::optional<QImage> read =
      cache.read(file, pelago::fileEntry(file), pelago::FreedesktopThumbnails::Size::xLarge);
  if (read && std::max(read->width(), read->height()) > 512) fuzz_support::fail("an entry larger than its size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool limited = (pelago::installImageLimits(), true);
  static fuzz_support::InputFile input("Screenshot." PELAGO_FUZZ_EXTENSION);
  (void)limited;
  const std::filesystem::path& file = input.write(data, size);
  checkCopy(file, size);
  (void)pelago::imagePixelSize(file);
  checkBoundedText(data, size);
  checkCacheEntry(file, data, size);
  checkThumbnail(file, pelago::thumbnailPixelSize);
  checkThumbnail(file, pelago::previewPixelSize);
  return 0;
}
