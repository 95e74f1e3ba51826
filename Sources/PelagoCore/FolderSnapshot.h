// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The screenshot folder measured for the menu: counts, sizes, the newest files (recentLimit), and
// their preview and thumbnails. Plain values, immutable once built, copied between threads; the
// functions are stateless and safe on any thread (the menu's measurement runs them on its own queue).
#include "PelagoCore/Clock.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Images/FreedesktopThumbnails.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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
  std::vector<ScreenshotFileInfo> recent;  // newest first, at most recentLimit
};

struct ScreenshotMenuSnapshot {
  ScreenshotFolderSnapshot folder;
  std::optional<QImage> preview;  // of recent[0], previewPixelSize at most on its longer side
  std::vector<std::optional<QImage>> recentThumbnails;  // one per recent entry, thumbnailPixelSize at most
};

inline constexpr int recentLimit = 10;
inline constexpr int previewPixelSize = 640;
inline constexpr int thumbnailPixelSize = 144;
// The squares, in points, that the menu's preview and grid thumbnails are drawn to fill: a picture
// too wide or too tall for its longer-side limit is decoded with its shorter side covering the
// square at the screen's pixel density instead (see thumbnailSize()).
inline constexpr int previewSquarePoints = 152;
inline constexpr int thumbnailSquarePoints = 46;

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
    double pixelDensity = 1;  // the density the sizes were chosen for
    std::optional<QImage> thumbnail;
    bool hasPreview = false;  // decoded as the newest file: `preview` is its preview
    std::optional<QImage> preview;
  };
  std::vector<Entry> entries_;
};

// Called with each snapshot on the way to the complete one, on the measuring threads, one call at a
// time, newest information last.
using SnapshotProgress = std::function<void(const ScreenshotMenuSnapshot&)>;

// Work a measurement leaves to be done after it: it owns everything it touches, runs on any thread,
// at most once, and may also be dropped unrun.
using DeferredWork = std::function<void()>;

struct FolderListing;

// What a menu measurement may use besides the folder; each member may be left empty.
struct MenuSnapshotOptions {
  // The folder's screenshots as its watcher's model holds them: used instead of listing the folder
  // when it is the folder measured.
  std::shared_ptr<const FolderListing> listed{};
  // Reuses what it holds for unchanged files, and is left holding this measurement's recent files.
  ThumbnailCache* cache = nullptr;
  // The desktop's thumbnail cache: a valid entry large enough for the preview is read instead of
  // decoding the file, and every file decoded here is given entries (after the complete snapshot
  // was passed to `progress`). None: the measurement touches no cache on disk.
  const FreedesktopThumbnails* sharedThumbnails = nullptr;
  // Given the writing of those entries (their scaling and PNG encoding), once the complete snapshot
  // was passed to `progress`, to run it later, elsewhere, so that the measurement returns without
  // waiting for it. Empty: they are written before the measurement returns.
  std::function<void(DeferredWork)> deferSharedWrites{};
  // Device pixels per point of the screens the menu may open on.
  double pixelDensity = 1;
  // First the folder with whatever `cache` held (the count and size as soon as the folder is
  // listed), then again each time one more file's images are ready; the last call carries the
  // complete snapshot.
  SnapshotProgress progress{};
};

// Throws the listing's Error unchanged.
ScreenshotFolderSnapshot screenshotFolderSnapshot(const std::filesystem::path& folder);
ScreenshotMenuSnapshot screenshotMenuSnapshot(const std::filesystem::path& folder, const MenuSnapshotOptions& options = {});

// The thumbnail step of screenshotMenuSnapshot(): the preview of the newest file and one small
// thumbnail per recent file, each scaled once from one picture per file, decoded or read from the
// shared cache: the newest's at the cache's xx-large size, the others' at its x-large size (larger
// only where the preview or the thumbnail needs more). So the pictures from entries written here
// have the sizes and orientation of a fresh decode, and for a file at the same place in the list
// its very pixels. The files are decoded
// newest first in parallel, on as many threads as the process may use cores, at most one per file,
// and only as many as keep the full-size pictures in decoding within a memory budget; all are
// joined before this returns. A file whose clipboard copy is under way (CopyUnderWay) is decoded
// once that copy is written, so this may wait for a copy: never call it where a copy waits for the
// caller (the GUI thread). Never throws.
ScreenshotMenuSnapshot menuSnapshotFrom(ScreenshotFolderSnapshot folder, const MenuSnapshotOptions& options = {});

// Decoded upright, at most maxPixelSize on its longer side; none when the file does not decode.
std::optional<QImage> screenshotThumbnail(const std::filesystem::path& file, int maxPixelSize);

// The cores this process may run on (its affinity mask), at least 1.
unsigned allowedCores();

}  // namespace pelago
