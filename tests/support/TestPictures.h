// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pictures for the suites: plain ones of one colour, encoded as a file of any format Qt writes, and
// ones that are slow to decode. Header only: the suites that include it link Qt's Gui module
// themselves.
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <string>

namespace testing_support {

// A picture of `size` in one colour.
inline QImage filledImage(QSize size, QColor color) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

// `image` encoded by Qt's writer for `format` ("PNG", "jpeg", "tiff"...) at `quality` (-1: the
// writer's default); empty when Qt has no writer for the format or the writer fails.
inline QByteArray encodedImage(const QImage& image, const char* format, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  if (!writer.write(image)) bytes.clear();
  return bytes;
}

// A PNG of `size` in one colour.
inline QByteArray pngOf(QSize size, QColor color) { return encodedImage(filledImage(size, color), "PNG"); }

// A PNG of random pixels: nothing to compress, so its decode takes as long as a picture of its size
// can take.
inline std::string noisePNG(int width, int height, quint32 seed = 1) {
  QImage image(width, height, QImage::Format_RGB32);
  QRandomGenerator random(seed);
  for (int y = 0; y < height; ++y) {
    random.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), static_cast<qsizetype>(width));
  }
  return encodedImage(image, "PNG", 100).toStdString();  // fastest compression: the noise stays as large either way
}

// A JPEG whose EXIF orientation (6) says: turn the stored picture 90 degrees clockwise to show it.
inline std::string jpegTurnedClockwise(const QImage& stored) {
  std::string jpeg = testing_support::encodedImage(stored, "JPG").toStdString();
  const std::string tiff("MM\x00\x2A\x00\x00\x00\x08"             // big-endian header, first IFD at 8
                         "\x00\x01"                               // one entry
                         "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"  // Orientation, SHORT, 1, 6
                         "\x00\x00\x00\x00",                      // no next IFD
                         26);
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const auto length = static_cast<unsigned>(payload.size() + 2);
  const std::string segment = std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) +
                              static_cast<char>(length & 0xFF) + payload;
  jpeg.insert(2, segment);  // right after the start-of-image marker
  return jpeg;
}

// Whether every channel of `actual`, alpha included, lies within `tolerance` of `expected`'s.
inline bool colorsNear(QColor actual, QColor expected, int tolerance) {
  return std::abs(actual.red() - expected.red()) <= tolerance &&
         std::abs(actual.green() - expected.green()) <= tolerance &&
         std::abs(actual.blue() - expected.blue()) <= tolerance &&
         std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

// The relative luminance of an opaque colour and the contrast ratio of two (1 to 21), as WCAG defines them.
inline double relativeLuminance(QColor color) {
  const auto linear = [](double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

inline double contrastRatio(QColor a, QColor b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The share of `picture`'s visible pixels (alpha above 0) that, drawn over `background`, have a
// contrast ratio of at least `ratio` with it.
inline double shareContrastingWith(const QImage& picture, QColor background, double ratio = 3) {
  QImage composed(picture.size(), QImage::Format_RGB32);
  composed.fill(background);
  QPainter painter(&composed);
  painter.drawImage(0, 0, picture);
  painter.end();
  const QImage source = picture.convertToFormat(QImage::Format_ARGB32);
  int visible = 0, contrasting = 0;
  for (int y = 0; y < source.height(); ++y) {
    for (int x = 0; x < source.width(); ++x) {
      if (qAlpha(source.pixel(x, y)) == 0) continue;
      ++visible;
      if (contrastRatio(composed.pixelColor(x, y), background) >= ratio) ++contrasting;
    }
  }
  return visible == 0 ? 0 : static_cast<double>(contrasting) / visible;
}

// ---- PNG files made chunk by chunk.

inline std::uint32_t crc32(const QByteArray& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= static_cast<uchar>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void appendBigEndian(QByteArray& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.append(static_cast<char>((value >> shift) & 0xFFu));
}

// One chunk: its length, its type, `content` and the CRC of type and content.
inline QByteArray pngChunk(const char* type, const QByteArray& content) {
  QByteArray chunk;
  appendBigEndian(chunk, static_cast<std::uint32_t>(content.size()));
  const QByteArray typed = QByteArray(type) + content;
  chunk += typed;
  appendBigEndian(chunk, crc32(typed));
  return chunk;
}

// `png` with `chunks` right after its header chunk (IHDR), before everything else.
inline QByteArray withChunksAfterHeader(QByteArray png, const QByteArray& chunks) {
  constexpr qsizetype afterHeader = 8 + 8 + 13 + 4;  // signature, IHDR's length and type, its data, CRC
  return png.insert(afterHeader, chunks);
}

// A zTXt chunk under `keyword` whose text inflates to `inflatedBytes` bytes (of one letter: a few
// kilobytes of deflate).
inline QByteArray inflatingTextChunk(const QByteArray& keyword, qsizetype inflatedBytes) {
  const QByteArray stream = qCompress(QByteArray(inflatedBytes, 'a'), 9).mid(4);  // zlib's stream, without Qt's length
  return pngChunk("zTXt", keyword + QByteArray(1, '\0') + QByteArray(1, '\0') + stream);
}

}  // namespace testing_support
