#pragma once
// Image decoding and encoding on Qt's image I/O, with HEIC through our own plugin. Safe on any thread.
//
// installImageLimits() must run once at start-up (and in tests) before any decode: it raises Qt's
// allocation limit to 512 MB, so an 8K screenshot decodes while a decompression bomb still fails.
#include <QByteArray>
#include <QImage>
#include <QSize>

#include <filesystem>
#include <optional>

namespace pelago {

inline constexpr int imageAllocationLimitMB = 512;
void installImageLimits();

// The picture in `bytes` (PNG, JPEG, HEIC, ...) as stored (no orientation applied); none when it
// does not decode.
std::optional<QImage> decodeImage(const QByteArray& bytes);

// The stored pixel size from the header alone (no pixel decoding); none when unreadable.
std::optional<QSize> imagePixelSize(const std::filesystem::path& file);

// Decoded upright (the file's orientation applied once) and scaled to at most maxPixelSize on its
// longer side (never enlarged); none when the file does not decode.
std::optional<QImage> thumbnailImage(const std::filesystem::path& file, int maxPixelSize);
// The same from an image already decoded upright.
QImage thumbnailFrom(const QImage& upright, int maxPixelSize);

// Encodings; empty on failure.
QByteArray encodePNG(const QImage& image);
QByteArray encodeTIFF(const QImage& image);

}  // namespace pelago
