// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// HEIC files made at test time with libheif's own encoder (x265), and the four-colour picture the
// image suites use to tell where each corner went.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <libheif/heif.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

// x265 keeps a few small blocks of every encoder for good; LeakSanitizer is not to count them.
// Defined here, so only one source of a test executable may include this header.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace testing_support {

// Red top left, green top right, blue bottom left, white bottom right.
inline QImage quadrantPicture(int width, int height) {
  QImage picture(width, height, QImage::Format_RGB888);
  QPainter painter(&picture);
  const int halfWidth = width / 2;
  const int halfHeight = height / 2;
  painter.fillRect(0, 0, halfWidth, halfHeight, Qt::red);
  painter.fillRect(halfWidth, 0, width - halfWidth, halfHeight, Qt::green);
  painter.fillRect(0, halfHeight, halfWidth, height - halfHeight, Qt::blue);
  painter.fillRect(halfWidth, halfHeight, width - halfWidth, height - halfHeight, Qt::white);
  return picture;
}

// The colour at the middle of each quadrant, as "RGBW" letters in reading order (top left, top
// right, bottom left, bottom right); '?' where the colour is none of the four. Tolerant of lossy
// codecs.
inline std::string quadrantColours(const QImage& image) {
  std::string letters;
  for (const auto& [x, y] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}}) {
    const QColor colour = image.pixelColor(image.width() * x / 4, image.height() * y / 4);
    const auto near = [&colour](int r, int g, int b) {
      return std::abs(colour.red() - r) < 60 && std::abs(colour.green() - g) < 60 && std::abs(colour.blue() - b) < 60;
    };
    letters += near(255, 0, 0) ? 'R' : near(0, 255, 0) ? 'G' : near(0, 0, 255) ? 'B' : near(255, 255, 255) ? 'W' : '?';
  }
  return letters;
}

enum class HeicLayout {
  grid,           // libheif's default: the picture wrapped in a one-tile grid
  cleanAperture,  // a plain coded image, cropped by a 'clap' box when its sides are odd
};

// `picture` encoded as HEIC, stored as given, with `orientation` (1-8, as in EXIF) recorded as the
// file's rotation and mirroring. Empty when libheif fails.
inline QByteArray encodeHeic(const QImage& picture, int orientation = 1, HeicLayout layout = HeicLayout::grid) {
  struct Release {
    void operator()(heif_context* context) const { heif_context_free(context); }
    void operator()(heif_image* image) const { heif_image_release(image); }
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
    void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
  };
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
  heif_image* rawImage = nullptr;
  if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage).code !=
      heif_error_Ok) {
    return {};
  }
  const std::unique_ptr<heif_image, Release> image(rawImage);
  heif_image_add_plane(image.get(), heif_channel_interleaved, rgb.width(), rgb.height(), 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  for (int y = 0; y < rgb.height(); ++y) {
    std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride, rgb.constScanLine(y),
                static_cast<std::size_t>(rgb.width()) * 3);
  }

  const std::unique_ptr<heif_context, Release> context(heif_context_alloc());
  heif_encoder* rawEncoder = nullptr;
  if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok) {
    return {};
  }
  const std::unique_ptr<heif_encoder, Release> encoder(rawEncoder);
  heif_encoder_set_lossy_quality(encoder.get(), 90);
  // The files are made for decoding tests; x265's default preset spends most of a test's time here.
  heif_encoder_set_parameter_string(encoder.get(), "preset", "ultrafast");
  const std::unique_ptr<heif_encoding_options, Release> options(heif_encoding_options_alloc());
  options->image_orientation = static_cast<heif_orientation>(orientation);
  options->macOS_compatibility_workaround = layout == HeicLayout::grid ? 1 : 0;
  if (heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), nullptr).code !=
      heif_error_Ok) {
    return {};
  }

  QByteArray file;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = [](heif_context*, const void* data, size_t size, void* target) {
    static_cast<QByteArray*>(target)->append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
  };
  if (heif_context_write(context.get(), &writer, &file).code != heif_error_Ok) return {};
  return file;
}

}  // namespace testing_support
