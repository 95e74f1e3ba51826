#include "PelagoCore/Platform/Images.h"

#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QtPlugin>

#include <algorithm>
#include <cmath>
#include <malloc.h>
#include <utility>

// Any program that decodes through this file reads HEIC too.
Q_IMPORT_PLUGIN(HeicImagePlugin)

namespace pelago {

namespace {

// A reader that goes by the content (a JPEG named .png still reads as the JPEG it is).
void recogniseByContent(QImageReader& reader) { reader.setDecideFormatFromContent(true); }

// Whether JPEG data runs on to its end-of-image marker. libjpeg fills a picture that was cut short
// with grey and Qt reports success, so a file caught while still being written would decode half
// grey. Segments are skipped by their lengths (an embedded thumbnail ends with a marker of its own).
bool jpegReachesEnd(const QByteArray& bytes) {
  const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
  const qsizetype size = bytes.size();
  qsizetype at = 2;  // after the start-of-image marker
  while (at + 1 < size) {
    if (data[at] != 0xFF) {  // coded picture data, or stray bytes libjpeg skips as well
      ++at;
      continue;
    }
    const uchar marker = data[at + 1];
    if (marker == 0xD9) return true;
    if (marker == 0xFF) {  // fill byte
      ++at;
    } else if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length follows
      at += 2;
    } else {
      if (at + 3 >= size) return false;
      at += 2 + ((data[at + 2] << 8) | data[at + 3]);
    }
  }
  return false;
}

bool isJpeg(const QByteArray& bytes) { return bytes.startsWith("\xFF\xD8"); }

bool withinPixelLimit(QSize size) {
  return static_cast<std::int64_t>(size.width()) * size.height() <= imagePixelLimit;
}

struct ThumbnailLimits {
  int maxPixelSize;
  int coverPixels;
};

// Upright; with limits, scaled while decoding where the format can: a JPEG decodes at a fraction of
// its size (the scaled size is given in stored orientation, the turn comes after; thumbnailSize() is
// the same for either). Every other format decodes whole and is scaled once afterwards: Qt's PNG
// reader does take a scaled size, but scales row by row on its own, at more than twice the cost of
// the smooth scaling of the decoded picture.
std::optional<QImage> readUpright(const QByteArray& bytes, std::optional<ThumbnailLimits> limits) {
  const bool jpeg = isJpeg(bytes);
  if (jpeg && !jpegReachesEnd(bytes)) return std::nullopt;
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader;
  recogniseByContent(reader);
  reader.setDevice(&buffer);
  reader.setAutoTransform(true);
  // Readers that cannot tell their size beforehand are bound by Qt's allocation limit alone.
  const QSize stored = reader.size();
  if (stored.isValid() && !withinPixelLimit(stored)) return std::nullopt;
  if (limits && jpeg && stored.isValid()) {
    const QSize scaled = thumbnailSize(stored, limits->maxPixelSize, limits->coverPixels);
    if (scaled != stored) reader.setScaledSize(scaled);
  }
  QImage image;
  if (!reader.read(&image) || image.isNull()) return std::nullopt;
  if (limits) return thumbnailFrom(image, limits->maxPixelSize, limits->coverPixels);
  return image;
}

// The stored size and the orientation from the file's header, read through the descriptor (not by
// the name); none when unreadable or no regular file within imageFileSizeLimit.
std::optional<std::pair<QSize, QImageIOHandler::Transformations>> readHeader(const std::filesystem::path& file) {
  try {
    const ReadableFile opened(file);
    if (!opened.isRegularFileOfAtMost(imageFileSizeLimit)) return std::nullopt;
    QFile device;
    if (!device.open(opened.descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return std::nullopt;
    QImageReader reader;
    recogniseByContent(reader);
    reader.setDevice(&device);
    const QSize size = reader.size();
    if (!size.isValid()) return std::nullopt;
    return std::pair{size, reader.transformation()};
  } catch (const Error&) {
    return std::nullopt;
  }
}

QByteArray encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (!writer.write(image)) return {};
  return bytes;
}

}  // namespace

void installImageLimits() {
  QImageReader::setAllocationLimit(imageAllocationLimitMB);
  // A fixed threshold also ends glibc's raising of it after each large free, which is what lets
  // freed pictures stay in the heaps.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

std::optional<QImage> decodeImage(const QByteArray& bytes) { return readUpright(bytes, std::nullopt); }

std::optional<QByteArray> readImageFile(const std::filesystem::path& file, FileEntry* values) {
  const ReadableFile opened(file);
  if (values != nullptr) *values = opened.values();
  if (!opened.isRegularFileOfAtMost(imageFileSizeLimit)) return std::nullopt;
  return opened.readAll();
}

std::optional<QSize> imagePixelSize(const std::filesystem::path& file) {
  const auto header = readHeader(file);
  if (!header) return std::nullopt;
  return header->first;
}

std::optional<QSize> uprightPixelSize(const std::filesystem::path& file) {
  const auto header = readHeader(file);
  if (!header) return std::nullopt;
  return header->second.testFlag(QImageIOHandler::TransformationRotate90) ? header->first.transposed() : header->first;
}

QSize thumbnailSize(QSize size, int maxPixelSize, int coverPixels) {
  const int longer = std::max(size.width(), size.height());
  const int shorter = std::min(size.width(), size.height());
  if (longer <= 0) return size;
  const double scale = std::min(1.0, std::max(static_cast<double>(maxPixelSize) / longer,
                                               static_cast<double>(coverPixels) / std::max(1, shorter)));
  if (scale >= 1.0) return size;
  return {std::max(1, static_cast<int>(std::lround(size.width() * scale))),
          std::max(1, static_cast<int>(std::lround(size.height() * scale)))};
}

std::optional<QImage> thumbnailImage(const std::filesystem::path& file, int maxPixelSize, int coverPixels) {
  std::optional<QByteArray> bytes;
  try {
    bytes = readImageFile(file);
  } catch (const Error&) {
    return std::nullopt;
  }
  if (!bytes) return std::nullopt;
  return readUpright(*bytes, ThumbnailLimits{maxPixelSize, coverPixels});
}

QImage thumbnailFrom(const QImage& upright, int maxPixelSize, int coverPixels) {
  return scaledTo(upright, thumbnailSize(upright.size(), maxPixelSize, coverPixels));
}

QImage scaledTo(const QImage& image, QSize size) {
  if (image.size() == size) return image;
  return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QByteArray encodePNG(const QImage& image) { return encode(image, "png"); }

QByteArray encodeTIFF(const QImage& image) { return encode(image, "tiff"); }

}  // namespace pelago
