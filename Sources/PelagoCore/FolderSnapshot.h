#pragma once
// The screenshot folder measured for the menu: counts, sizes, the ten newest files, and their
// preview and thumbnails. Plain values, immutable once built, copied between threads; the functions
// are stateless and safe on any thread (the menu's measurement runs them on its own queue).
#include "PelagoCore/Clock.h"
#include "PelagoCore/Platform/Files.h"

#include <QImage>

#include <cstddef>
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

// The decoded preview and thumbnails of the recent files of one measurement, handed to the next so
// that it decodes only the files that are new or changed. A plain value, like the snapshots: the
// controller keeps it on the GUI thread and gives each measurement a copy (the images share their
// pixels). An entry is reused only for the same path, device and inode with the same size,
// modification and status-change times, and only when the file's status last changed before the
// decode began (a change in the same tick of the kernel's clock could otherwise go unseen); so a
// cached measurement shows exactly what an uncached one would. Holds at most recentLimit files.
class ThumbnailCache {
 public:
  std::size_t size() const { return entries_.size(); }

 private:
  friend class ThumbnailStep;
  struct Entry {
    FileEntry file;       // the file's values read just before the decode
    Timestamp decodedAt;  // the coarse clock just before those values were read
    std::optional<QImage> thumbnail;
    bool hasPreview = false;  // decoded as the newest file: `preview` is its preview
    std::optional<QImage> preview;
  };
  std::vector<Entry> entries_;
};

// Throws the listing's Error unchanged.
ScreenshotFolderSnapshot screenshotFolderSnapshot(const std::filesystem::path& folder);
// With a cache: reuses what it holds for unchanged files, and leaves in it this measurement's
// recent files.
ScreenshotMenuSnapshot screenshotMenuSnapshot(const std::filesystem::path& folder, ThumbnailCache* cache = nullptr);

// The thumbnail step of screenshotMenuSnapshot(): the preview of the newest file and one small
// thumbnail per recent file. Each file is decoded once (the preview and the small thumbnail of the
// newest come from the same decoded image), the files in parallel on up to four threads, all joined
// before this returns. Never throws.
ScreenshotMenuSnapshot menuSnapshotFrom(ScreenshotFolderSnapshot folder, ThumbnailCache* cache = nullptr);

// Decoded upright, at most maxPixelSize on its longer side; none when the file does not decode.
std::optional<QImage> screenshotThumbnail(const std::filesystem::path& file, int maxPixelSize);

}  // namespace pelago
