#pragma once
// Image decoding and encoding on Qt's image I/O, with HEIC through our own plugin
// (HeicImagePlugin, linked in with this file). Safe on any thread.
//
// installImageLimits() must run once at start-up (and in tests) before any decode: it raises Qt's
// allocation limit to 512 MB, so an 8K screenshot decodes while a decompression bomb still fails,
// and has buffers of 1 MB and more (pictures, file bytes, TIFF data) come straight from the system
// and go back to it when freed (the allocator would otherwise keep tens of megabytes of freed
// pictures in the heaps of the decoding threads for good).
// Formats are recognised by content, not by the file name.
#include <QByteArray>
#include <QImage>
#include <QSize>

#include <filesystem>
#include <optional>

namespace pelago {

inline constexpr int imageAllocationLimitMB = 512;
void installImageLimits();

// The picture in `bytes` (PNG, JPEG, HEIC, TIFF, ...) upright, the file's orientation applied
// once; none when it does not decode, also when it was cut short (Qt reads a truncated JPEG as
// success, grey where the data ends; here a JPEG must reach its end-of-image marker).
std::optional<QImage> decodeImage(const QByteArray& bytes);

// The stored pixel size from the header alone (no pixel decoding; an image stored sideways gives
// its stored width and height); none when unreadable.
std::optional<QSize> imagePixelSize(const std::filesystem::path& file);

// Decoded upright (the file's orientation applied once) and scaled to at most maxPixelSize on its
// longer side (never enlarged), keeping the aspect ratio; JPEG decodes at the reduced size. None
// when the file does not decode (as decodeImage).
std::optional<QImage> thumbnailImage(const std::filesystem::path& file, int maxPixelSize);
// The same from an image already decoded upright.
QImage thumbnailFrom(const QImage& upright, int maxPixelSize);

// Encodings; empty on failure.
QByteArray encodePNG(const QImage& image);
QByteArray encodeTIFF(const QImage& image);

}  // namespace pelago
