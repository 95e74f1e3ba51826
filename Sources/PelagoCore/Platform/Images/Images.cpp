// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Platform/Images/Images.h"

#include "Dispatch/Apply.h"
#include "Dispatch/Marks.h"
#include "Dispatch/SerialQueue.h"
#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files/Files.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QThreadPool>
#include <QtPlugin>

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <malloc.h>
#include <memory>
#include <utility>
#include <vector>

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

// ---- PNG chunks: which of them a decoder is handed.

constexpr char pngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr qint64 pngSignatureSize = 8;
// A header beyond this (the chunks before the pixels) is no screenshot's: a colour profile takes
// kilobytes.
constexpr qint64 pngHeaderByteLimit = 16 << 20;

struct Span {
  qint64 offset;
  qint64 length;
};

// Reads `length` bytes at `offset` into `into`; false when they are not all there.
using ReadAt = std::function<bool(qint64 offset, char* into, qint64 length)>;

// The parts of the PNG of `size` bytes behind `read` to hand a decoder, in order: every chunk but the
// text chunks beyond pngTextByteLimit, and from a chunk that is damaged or runs past the end on
// everything as it is (the decoder reports it). headerOnly: up to the first pixel data chunk's
// length and type, which is as far as a decoder reads for the size; none when that is beyond
// pngHeaderByteLimit. None as well when it is no PNG.
std::optional<std::vector<Span>> pngSpansForDecoder(const ReadAt& read, qint64 size, bool headerOnly) {
  char head[pngSignatureSize];
  if (size < pngSignatureSize || !read(0, head, pngSignatureSize) ||
      std::memcmp(head, pngSignature, pngSignatureSize) != 0) {
    return std::nullopt;
  }
  std::vector<Span> spans;
  qint64 kept = 0;
  const auto keep = [&](qint64 offset, qint64 length) {
    kept += length;
    if (!spans.empty() && spans.back().offset + spans.back().length == offset) {
      spans.back().length += length;
    } else {
      spans.push_back({offset, length});
    }
  };
  keep(0, pngSignatureSize);
  qint64 at = pngSignatureSize;
  qint64 textBytes = 0;
  for (uchar chunk[8]; at + 8 <= size && read(at, reinterpret_cast<char*>(chunk), 8);) {
    const qint64 length = (qint64{chunk[0]} << 24) | (chunk[1] << 16) | (chunk[2] << 8) | chunk[3];
    const QByteArrayView type(chunk + 4, 4);
    const qint64 whole = length + 12;  // length, type, data, CRC
    if (headerOnly && type == "IDAT") {
      keep(at, 8);
      return spans;
    }
    if (length > 0x7FFFFFFF) break;
    if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
      textBytes += whole;
      if (textBytes > pngTextByteLimit) {
        at += whole;
        continue;
      }
    }
    if (at + whole > size) break;
    keep(at, whole);
    at += whole;
    if (headerOnly && kept > pngHeaderByteLimit) return std::nullopt;
    if (type == "IEND") break;
  }
  if (at < size) keep(at, headerOnly ? std::min(size - at, pngHeaderByteLimit) : size - at);
  return spans;
}

// The parts of `spans` read through `read`, one after another.
QByteArray joined(const std::vector<Span>& spans, const ReadAt& read) {
  qint64 total = 0;
  for (const Span& span : spans) total += span.length;
  QByteArray bytes(static_cast<qsizetype>(total), Qt::Uninitialized);
  qint64 at = 0;
  for (const Span& span : spans) {
    if (!read(span.offset, bytes.data() + at, span.length)) return {};
    at += span.length;
  }
  return bytes;
}

// The start of a PNG file up to its pixels, its text bounded (pngSpansForDecoder), read through
// `descriptor`; none when it is no PNG.
std::optional<QByteArray> pngHeaderForDecoder(int descriptor, qint64 size) {
  const ReadAt read = [descriptor](qint64 offset, char* into, qint64 length) {
    for (qint64 done = 0; done < length;) {
      const ssize_t got = pread(descriptor, into + done, static_cast<size_t>(length - done), offset + done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += got;
    }
    return true;
  };
  const auto spans = pngSpansForDecoder(read, size, true);
  if (!spans) return std::nullopt;
  return joined(*spans, read);
}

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
  buffer.setData(withBoundedPngText(bytes));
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
  const Result<ReadableFile> opened = ReadableFile::open(file);
  if (!opened || !opened->isRegularFileOfAtMost(imageFileSizeLimit)) return std::nullopt;
  // A PNG's header is read with its text bounded; any other format straight from the descriptor.
  QBuffer pngHeader;
  QFile device;
  if (std::optional<QByteArray> header = pngHeaderForDecoder(opened->descriptor(), *opened->values().size)) {
    pngHeader.setData(*header);
    pngHeader.open(QIODevice::ReadOnly);
  } else if (!device.open(opened->descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
    return std::nullopt;
  }
  QImageReader reader;
  recogniseByContent(reader);
  reader.setDevice(pngHeader.isOpen() ? static_cast<QIODevice*>(&pngHeader) : &device);
  const QSize size = reader.size();
  if (!size.isValid()) return std::nullopt;
  return std::pair{size, reader.transformation()};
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
  // Each further heap reserves 64 MB of address space, and glibc makes up to eight per core for a
  // program of a dozen threads: that alone would not run under a limit on the address space
  // (ulimit -v 512 MB). What remains on the heaps is small; pictures come straight from the system.
  mallopt(M_ARENA_MAX, 2);
  // Qt converts large pictures (the TIFF writer does) on its global thread pool and waits for every
  // part; a part whose thread cannot be made is never done, and the wait never ends. Small stacks
  // keep those threads within a limit on the address space as our own queues are.
  QThreadPool::globalInstance()->setStackSize(Dispatch::SerialQueue::stackBytes);
  // Qt loads the JPEG and TIFF plug-ins at their first use, and loading takes a descriptor: loaded
  // now, a copy made while descriptors run out fails at reading its file, and says so, instead of
  // finding no codec and calling the file no picture.
  const QImage pixel(1, 1, QImage::Format_RGB32);
  for (const char* format : {"jpeg", "tiff"}) (void)QImage::fromData(encode(pixel, format), format);
}

std::optional<QImage> decodeImage(const QByteArray& bytes) { return readUpright(bytes, std::nullopt); }

QByteArray withBoundedPngText(const QByteArray& bytes) {
  const ReadAt read = [&bytes](qint64 offset, char* into, qint64 length) {
    if (offset + length > bytes.size()) return false;
    std::memcpy(into, bytes.constData() + offset, static_cast<size_t>(length));
    return true;
  };
  const auto spans = pngSpansForDecoder(read, bytes.size(), false);
  if (!spans || (spans->size() == 1 && spans->front().length == bytes.size())) return bytes;
  return joined(*spans, read);
}

Result<QByteArray> readImageFile(const std::filesystem::path& file, FileEntry* values) {
  const Result<ReadableFile> opened = ReadableFile::open(file);
  if (!opened) return opened.error();
  if (values != nullptr) *values = opened->values();
  if (!opened->isRegularFileOfAtMost(imageFileSizeLimit)) return Error::pelago(Error::cannotDecodeImage);
  return opened->readAll();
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

namespace {

Dispatch::Marks<std::filesystem::path>& thumbnailDecodes() {
  // Never destroyed: a decode may end on a queue's thread while the process exits.
  static auto* const marks = new Dispatch::Marks<std::filesystem::path>;
  return *marks;
}

}  // namespace

std::optional<QImage> thumbnailImage(const std::filesystem::path& file, int maxPixelSize, int coverPixels) {
  // The menu's and the Bin's decodes of a new screenshot would otherwise hold two full-size pictures
  // of it at once.
  const auto decoding = thumbnailDecodes().markWhenFree(file);
  const Result<QByteArray> bytes = readImageFile(file);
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

namespace {

// How a picture's rows become PNG rows: the PNG's colour type, and the conversion of one row.
struct PNGLayout {
  std::uint8_t colourType;
  int channels;
  // Writes `width` pixels of `row` into `out` (channels bytes a pixel); null when the rows are
  // PNG rows already.
  void (*convert)(const uchar* row, int width, std::uint8_t* out);
};

void rgbFromRGB32(const uchar* row, int width, std::uint8_t* out) {
  const auto* pixels = reinterpret_cast<const QRgb*>(row);
  for (int x = 0; x < width; ++x, out += 3) {
    out[0] = static_cast<std::uint8_t>(qRed(pixels[x]));
    out[1] = static_cast<std::uint8_t>(qGreen(pixels[x]));
    out[2] = static_cast<std::uint8_t>(qBlue(pixels[x]));
  }
}

void rgbaFromARGB32(const uchar* row, int width, std::uint8_t* out) {
  const auto* pixels = reinterpret_cast<const QRgb*>(row);
  for (int x = 0; x < width; ++x, out += 4) {
    out[0] = static_cast<std::uint8_t>(qRed(pixels[x]));
    out[1] = static_cast<std::uint8_t>(qGreen(pixels[x]));
    out[2] = static_cast<std::uint8_t>(qBlue(pixels[x]));
    out[3] = static_cast<std::uint8_t>(qAlpha(pixels[x]));
  }
}

void rgbFromRGBX(const uchar* row, int width, std::uint8_t* out) {
  for (int x = 0; x < width; ++x, row += 4, out += 3) std::memcpy(out, row, 3);
}

// PNG's colour types.
constexpr std::uint8_t pngGrey = 0;
constexpr std::uint8_t pngTrueColour = 2;
constexpr std::uint8_t pngTrueColourAlpha = 6;

// The layouts of the pictures our decoders make from JPEG and HEIC files; none for the others.
std::optional<PNGLayout> pngLayout(QImage::Format format) {
  switch (format) {
    case QImage::Format_RGB32: return PNGLayout{pngTrueColour, 3, rgbFromRGB32};
    case QImage::Format_ARGB32: return PNGLayout{pngTrueColourAlpha, 4, rgbaFromARGB32};
    case QImage::Format_RGB888: return PNGLayout{pngTrueColour, 3, nullptr};
    case QImage::Format_RGBX8888: return PNGLayout{pngTrueColour, 3, rgbFromRGBX};
    case QImage::Format_RGBA8888: return PNGLayout{pngTrueColourAlpha, 4, nullptr};
    case QImage::Format_Grayscale8: return PNGLayout{pngGrey, 1, nullptr};
    default: return std::nullopt;
  }
}

void appendBigEndian(QByteArray& bytes, std::uint32_t value) {
  const char field[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                         static_cast<char>(value)};
  bytes.append(field, 4);
}

// One chunk: its length, type, data and the CRC of type and data.
void appendChunk(QByteArray& png, const char (&type)[5], QByteArrayView data) {
  appendBigEndian(png, static_cast<std::uint32_t>(data.size()));
  png.append(type, 4);
  png.append(data.data(), data.size());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  // (zlib takes no data at all for the start of a new CRC.)
  if (!data.isEmpty()) crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<z_size_t>(data.size()));
  appendBigEndian(png, static_cast<std::uint32_t>(crc));
}

struct DeflateEnd {
  void operator()(z_stream* stream) const { deflateEnd(stream); }
};

// A band of rows, filtered and deflated on its own.
struct DeflatedBand {
  QByteArray deflated;
  uLong adler = adler32(0, nullptr, 0);  // of the filtered rows
  z_size_t length = 0;                   // of the filtered rows
  bool ok = false;
};

// Rows [first, last) with the "up" filter, as raw deflate blocks at zlib's fastest level. A band that
// is not the last ends with a sync flush, on a byte boundary and without a final block, so that the
// bands' blocks one after another are one deflate stream (each band refers only to its own bytes).
DeflatedBand deflateBand(const QImage& image, const PNGLayout& layout, int first, int last) {
  DeflatedBand band;
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return band;
  const std::unique_ptr<z_stream, DeflateEnd> ending(&stream);
  const auto rowBytes = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(layout.channels);
  const auto pngRow = [&](int y, std::vector<std::uint8_t>& into) {
    if (layout.convert) {
      layout.convert(image.constScanLine(y), image.width(), into.data());
    } else {
      std::memcpy(into.data(), image.constScanLine(y), rowBytes);
    }
  };
  std::vector<std::uint8_t> above(rowBytes, 0);  // the first row's "up" is the row itself
  std::vector<std::uint8_t> row(rowBytes);
  std::vector<std::uint8_t> filtered(rowBytes + 1);
  filtered[0] = 2;  // "up"
  if (first > 0) pngRow(first - 1, above);
  const bool lastBand = last == image.height();
  for (int y = first; y < last; ++y) {
    pngRow(y, row);
    for (std::size_t i = 0; i < rowBytes; ++i) filtered[i + 1] = static_cast<std::uint8_t>(row[i] - above[i]);
    std::swap(above, row);
    band.adler = adler32_z(band.adler, filtered.data(), filtered.size());
    band.length += filtered.size();
    stream.next_in = filtered.data();
    stream.avail_in = static_cast<uInt>(filtered.size());
    const int flush = y + 1 < last ? Z_NO_FLUSH : lastBand ? Z_FINISH : Z_SYNC_FLUSH;
    do {
      // Screen content deflates to a fraction of itself: room for a row more each time is plenty.
      const qsizetype used = band.deflated.size();
      band.deflated.resize(used + static_cast<qsizetype>(rowBytes) + 64);
      stream.next_out = reinterpret_cast<Bytef*>(band.deflated.data() + used);
      stream.avail_out = static_cast<uInt>(rowBytes + 64);
      const int result = deflate(&stream, flush);
      band.deflated.resize(band.deflated.size() - static_cast<qsizetype>(stream.avail_out));
      if (result == Z_STREAM_ERROR) return band;
    } while (stream.avail_out == 0 || stream.avail_in > 0);
  }
  band.ok = true;
  return band;
}

// Rows of at least this many bytes go to one band; a large picture is deflated in several at once.
constexpr std::size_t pngBandBytes = std::size_t{4} << 20;
constexpr std::size_t pngBandsAtMost = 4;

// 8-bit rows in one of the layouts above, at zlib's fastest level with the "up" filter on every row:
// screen content compresses nearly as well so, several times faster than at the default level. A
// large picture is deflated in bands of rows on as many threads (Dispatch::concurrentApply), whose
// blocks make one stream, its checksum combined from theirs: the PNG of a JPEG or HEIC screenshot is
// made while the user waits for the clipboard.
QByteArray encodeFastPNG(const QImage& image, const PNGLayout& layout) {
  const auto rowBytes = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(layout.channels);
  const auto rows = static_cast<std::size_t>(image.height());
  const std::size_t bandCount = std::clamp<std::size_t>(rowBytes * rows / pngBandBytes, 1, std::min(pngBandsAtMost, rows));
  std::vector<DeflatedBand> bands(bandCount);
  Dispatch::concurrentApply(bandCount, bandCount, [&](std::size_t index) {
    bands[index] = deflateBand(image, layout, static_cast<int>(rows * index / bandCount),
                               static_cast<int>(rows * (index + 1) / bandCount));
  });

  QByteArray png(pngSignature, pngSignatureSize);
  QByteArray header;
  appendBigEndian(header, static_cast<std::uint32_t>(image.width()));
  appendBigEndian(header, static_cast<std::uint32_t>(image.height()));
  header.append(static_cast<char>(8));  // bits a channel
  header.append(static_cast<char>(layout.colourType));
  header.append(3, '\0');  // deflate, adaptive filtering, not interlaced
  appendChunk(png, "IHDR", header);
  // What Qt's PNG writer keeps of a picture besides its pixels: its colour profile and resolution.
  if (const QByteArray profile = image.colorSpace().iccProfile(); !profile.isEmpty()) {
    QByteArray iccp("ICC profile\0\0", 13);  // the name, its end and the compression method
    uLongf length = compressBound(static_cast<uLong>(profile.size()));
    QByteArray deflated(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(deflated.data()), &length, reinterpret_cast<const Bytef*>(profile.constData()),
                  static_cast<uLong>(profile.size()), Z_BEST_SPEED) != Z_OK) {
      return {};
    }
    iccp.append(deflated.constData(), static_cast<qsizetype>(length));
    appendChunk(png, "iCCP", iccp);
  }
  if (image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0) {
    QByteArray physical;
    appendBigEndian(physical, static_cast<std::uint32_t>(image.dotsPerMeterX()));
    appendBigEndian(physical, static_cast<std::uint32_t>(image.dotsPerMeterY()));
    physical.append(static_cast<char>(1));  // per metre
    appendChunk(png, "pHYs", physical);
  }
  // The zlib stream: its header (deflate, 32 KB window, fastest), the bands' blocks, the Adler-32.
  QByteArray pixels("\x78\x01", 2);
  uLong adler = adler32(0, nullptr, 0);
  for (DeflatedBand& band : bands) {
    if (!band.ok) return {};
    pixels.append(band.deflated);
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
    band.deflated = QByteArray();
  }
  appendBigEndian(pixels, static_cast<std::uint32_t>(adler));
  appendChunk(png, "IDAT", pixels);
  appendChunk(png, "IEND", {});
  return png;
}

}  // namespace

QByteArray encodePNG(const QImage& image) {
  if (image.isNull()) return {};
  if (const auto layout = pngLayout(image.format())) return encodeFastPNG(image, *layout);
  // Premultiplied pictures are written straight, as PNG stores them.
  if (image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGBA8888_Premultiplied) {
    return encodeFastPNG(image.convertToFormat(QImage::Format_RGBA8888), *pngLayout(QImage::Format_RGBA8888));
  }
  // Deeper or indexed pictures (a PNG file under another name) keep their depth through Qt's writer.
  return encode(image, "png");
}

QByteArray encodeTIFF(const QImage& image) { return encode(image, "tiff"); }

namespace {

// libtiff's client procedures over TIFF data in memory, read-only and mapped whole: strips are read
// straight from the data.
struct TIFFInMemory {
  const QByteArray& data;
  toff_t position = 0;
};

tmsize_t readTIFF(thandle_t handle, void* buffer, tmsize_t size) {
  auto& tiff = *static_cast<TIFFInMemory*>(handle);
  const auto available = static_cast<toff_t>(tiff.data.size());
  const toff_t count = tiff.position >= available ? 0 : std::min<toff_t>(static_cast<toff_t>(size), available - tiff.position);
  std::memcpy(buffer, tiff.data.constData() + tiff.position, static_cast<size_t>(count));
  tiff.position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekTIFF(thandle_t handle, toff_t offset, int whence) {
  auto& tiff = *static_cast<TIFFInMemory*>(handle);
  const auto size = static_cast<toff_t>(tiff.data.size());
  switch (whence) {
    case SEEK_SET: tiff.position = offset; break;
    case SEEK_CUR: tiff.position += offset; break;
    case SEEK_END: tiff.position = size + offset; break;
    default: return static_cast<toff_t>(-1);
  }
  return tiff.position;
}

int closeTIFF(thandle_t) { return 0; }

toff_t sizeOfTIFF(thandle_t handle) { return static_cast<toff_t>(static_cast<TIFFInMemory*>(handle)->data.size()); }

int mapTIFF(thandle_t handle, void** base, toff_t* size) {
  const auto& tiff = *static_cast<TIFFInMemory*>(handle);
  *base = const_cast<char*>(tiff.data.constData());
  *size = static_cast<toff_t>(tiff.data.size());
  return 1;
}

void unmapTIFF(thandle_t, void*, toff_t) {}

// A TIFF that does not read back is reported by our result, not on standard error.
int quietly(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TIFFCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

}  // namespace

bool tiffReadsBack(const QByteArray& tiff, QSize size) {
  TIFFInMemory data{tiff};
  const std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                                 TIFFOpenOptionsFree);
  if (!options) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quietly, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quietly, nullptr);
  const std::unique_ptr<TIFF, TIFFCloser> opened(TIFFClientOpenExt("clipboard TIFF", "r", &data, readTIFF, refuseWrite,
                                                                  seekTIFF, closeTIFF, sizeOfTIFF, mapTIFF, unmapTIFF,
                                                                  options.get()));
  if (!opened) return false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (TIFFGetField(opened.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(opened.get(), TIFFTAG_IMAGELENGTH, &height) != 1 ||
      height == 0 || QSize(static_cast<int>(width), static_cast<int>(height)) != size) {
    return false;
  }
  // The layout is one the reader of pictures (libtiff's RGBA reader, which Qt's TIFF reader uses)
  // takes, and every strip is there whole and decodes.
  char message[1024];
  if (TIFFIsTiled(opened.get()) || TIFFRGBAImageOK(opened.get(), message) != 1) return false;
  std::uint32_t rowsPerStrip = height;
  TIFFGetFieldDefaulted(opened.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, height);
  const tmsize_t stripBytes = TIFFStripSize(opened.get());
  if (stripBytes <= 0) return false;
  std::vector<char> strip(static_cast<size_t>(stripBytes));
  const std::uint32_t strips = TIFFNumberOfStrips(opened.get());
  if (strips != (height + rowsPerStrip - 1) / rowsPerStrip) return false;
  for (std::uint32_t index = 0; index < strips; ++index) {
    const std::uint32_t rows = std::min(rowsPerStrip, height - index * rowsPerStrip);
    if (TIFFReadEncodedStrip(opened.get(), index, strip.data(), stripBytes) != TIFFVStripSize(opened.get(), rows)) {
      return false;
    }
  }
  return true;
}

}  // namespace pelago
