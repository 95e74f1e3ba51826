#pragma once
// The screenshot folder measured for the menu: counts, sizes, the ten newest files, and their
// preview and thumbnails. Plain values, immutable once built, copied between threads; the functions
// are stateless and safe on any thread (the menu's measurement runs them on its own queue).
#include "PelagoCore/Clock.h"

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace pelago {

struct ScreenshotFileInfo {
  std::filesystem::path fileURL;
  std::int64_t byteCount = 0;
  Timestamp createdAt = distantPast;
  // Both present or both absent: the stored size from the file's header.
  std::optional<int> pixelWidth;
  std::optional<int> pixelHeight;
};

struct ScreenshotFolderSnapshot {
  int count = 0;
  std::int64_t totalBytes = 0;
  std::vector<ScreenshotFileInfo> recent;  // newest first, at most 10
};

struct ScreenshotMenuSnapshot {
  ScreenshotFolderSnapshot folder;
  std::optional<QImage> preview;                  // of recent[0], at most 640 pixels on its longer side
  std::vector<std::optional<QImage>> recentThumbnails;  // one per recent entry, at most 144 pixels
};

inline constexpr int recentLimit = 10;
inline constexpr int previewPixelSize = 640;
inline constexpr int thumbnailPixelSize = 144;

// Throws the listing's Error unchanged.
ScreenshotFolderSnapshot screenshotFolderSnapshot(const std::filesystem::path& folder);
ScreenshotMenuSnapshot screenshotMenuSnapshot(const std::filesystem::path& folder);

// The thumbnail step of screenshotMenuSnapshot(): the preview of the newest file and one small
// thumbnail per recent file, decoded on the calling thread. Never throws.
ScreenshotMenuSnapshot menuSnapshotFrom(ScreenshotFolderSnapshot folder);

// Decoded upright, at most maxPixelSize on its longer side; none when the file does not decode.
std::optional<QImage> screenshotThumbnail(const std::filesystem::path& file, int maxPixelSize);

}  // namespace pelago
