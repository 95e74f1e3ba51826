// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Image decoding and encoding on Qt's image I/O, with HEIC through our own plugin
// (HeicImagePlugin, linked in with this file). Safe on any thread.
//
// installImageLimits() must run once at start-up (and in tests) before any decode: it raises Qt's
// allocation limit to imageAllocationLimitMB megabytes, so an 8K screenshot decodes while a
// decompression bomb still fails, and has buffers of 1 MB and more (pictures, file bytes, TIFF
// data) come straight from the system and go back to it when freed (the allocator would otherwise
// keep tens of megabytes of freed pictures in the heaps of the decoding threads for good), and caps
// the allocator's heaps at two, whose address space would otherwise grow with every thread, and gives
// the threads Qt converts pictures on small stacks.
// Formats are recognised by content, not by the file name.
//
// Files are read as ReadableFile reads them (Files.h): a screenshot folder may be shared, and what
// is there is not trusted to be a regular file of a sane size.
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Result.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace pelago {

inline constexpr int imageAllocationLimitMB = 512;
void installImageLimits();

// Bounds no real screenshot reaches; beyond them a file is no picture of ours. An 8K PNG takes
// about 50 MB, a PNG of 100 million pixels of screen content well under 256 MB. 100 million pixels
// hold two 8K screens side by side (66 million) or a long page captured whole, while one copy of
// such a picture (decoded, its TIFF and a PNG of screen content: about 8 bytes a pixel) stays within
// about 1 GB. A file beyond the size is refused before any of it is read; a picture beyond the
// pixel count before its pixels are decoded.
inline constexpr std::int64_t imageFileSizeLimit = 256 * 1024 * 1024;
inline constexpr std::int64_t imagePixelLimit = 100'000'000;

// The most bytes of text chunks (tEXt, zTXt, iTXt, counted whole) a PNG we did not write may hand
// its decoder. The decoder inflates every compressed one (libpng up to 8 MB each) and Qt keeps each
// twice more as text, so a small file of many chunks would take gigabytes; deflate inflates at most
// about a thousandfold, so these few kilobytes inflate to a few megabytes at most. The keys of a
// thumbnail cache entry (FreedesktopThumbnails) take a few hundred bytes.
inline constexpr qsizetype pngTextByteLimit = 4 * 1024;

// `bytes` as a decoder should see them: a PNG with its text chunks after the first pngTextByteLimit
// bytes of them left out (the pixels, their colour profile and the other chunks are kept); anything
// else, and a PNG within the limit, as it is (shared, not copied). Every decode here goes through
// it.
QByteArray withBoundedPngText(const QByteArray& bytes);

// The bytes of the image file at `file`, read through one ReadableFile. Fails with the file layer's
// Error when it cannot be opened or read (a symbolic link cannot be opened), and with
// Error::cannotDecodeImage, as no picture of ours, when it is not a regular file or is larger than
// imageFileSizeLimit (nothing of it is read then). `values`, when given, receives what the
// descriptor said about a file that opened.
Result<QByteArray> readImageFile(const std::filesystem::path& file, FileEntry* values = nullptr);

// The picture in `bytes` (PNG, JPEG, HEIC, TIFF, ...) upright, the file's orientation applied
// once; none when it does not decode, when its header declares more than imagePixelLimit pixels,
// and also when it was cut short (Qt reads a truncated JPEG as
// success, grey where the data ends; here a JPEG must reach its end-of-image marker).
std::optional<QImage> decodeImage(const QByteArray& bytes);

// The stored pixel size from the header alone (no pixel decoding; an image stored sideways gives
// its stored width and height); none when unreadable, or when the file is no regular file within
// imageFileSizeLimit.
std::optional<QSize> imagePixelSize(const std::filesystem::path& file);
// The size once the file's orientation is applied (width and height swapped for a quarter turn),
// from the header alone; none as for imagePixelSize().
std::optional<QSize> uprightPixelSize(const std::filesystem::path& file);

// The size of a thumbnail of a picture of `size`: at most maxPixelSize on its longer side, unless its
// shorter side would then fall below coverPixels, the side of the square the thumbnail is drawn to
// fill; then that shorter side is coverPixels (a very wide picture stays sharp across its square).
// Never larger than `size`, never empty, the aspect ratio kept. The same for either orientation.
QSize thumbnailSize(QSize size, int maxPixelSize, int coverPixels = 0);

// Decoded upright (the file's orientation applied once) and scaled to thumbnailSize() (never
// enlarged); JPEG decodes at the reduced size. None when the file cannot be read (readImageFile) or
// does not decode (as decodeImage). Decodes of one file run one at a time (a second waits for the
// first), so that two at once never hold two full-size pictures of it.
std::optional<QImage> thumbnailImage(const std::filesystem::path& file, int maxPixelSize, int coverPixels = 0);
// The same from an image already decoded upright.
QImage thumbnailFrom(const QImage& upright, int maxPixelSize, int coverPixels = 0);
// `image` smoothly scaled to exactly `size` (itself when it has that size already).
QImage scaledTo(const QImage& image, QSize size);

// Encodings; empty on failure. encodePNG() favours speed over size (zlib's fastest level): the PNG of
// a JPEG or HEIC screenshot is made while the user waits for the clipboard. The pixels, colour
// profile and resolution are kept.
QByteArray encodePNG(const QImage& image);
QByteArray encodeTIFF(const QImage& image);

// Whether `tiff` is a TIFF of a picture of `size` that reads back as a picture: libtiff (what Qt's
// TIFF reader reads with) opens it, takes its layout for a picture, and reads every strip whole.
bool tiffReadsBack(const QByteArray& tiff, QSize size);

}  // namespace pelago
