// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/FolderSnapshot.h"

#include "Dispatch/Apply.h"

#include "PelagoCore/ClipboardCopy.h"
#include "PelagoCore/FolderModel.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Images/Images.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <sched.h>
#include <thread>

namespace pelago {

namespace {

void readPixelSizes(ScreenshotFolderSnapshot& folder) {
  for (ScreenshotFileInfo& info : folder.recent) {
    if (const std::optional<QSize> size = imagePixelSize(info.fileURL)) {
      info.pixelWidth = size->width();
      info.pixelHeight = size->height();
    }
  }
}

}  // namespace

ScreenshotFolderSnapshot screenshotFolderSnapshot(const std::filesystem::path& folder) {
  FolderModel model(folder);
  model.reload();
  ScreenshotFolderSnapshot snapshot = model.snapshot();
  readPixelSizes(snapshot);
  return snapshot;
}

// The thumbnail step, with the cache's entries it may reuse.
class ThumbnailStep {
 public:
  using Entry = ThumbnailCache::Entry;
  using Size = FreedesktopThumbnails::Size;

  static ScreenshotMenuSnapshot run(ScreenshotFolderSnapshot folder, const MenuSnapshotOptions& options) {
    ThumbnailStep step(std::move(folder), options);
    return step.measure();
  }

 private:
  // A decoded picture to give to the shared cache once the snapshot is complete.
  struct SharedWrite {
    FileEntry values;  // the file's values read before its decode
    QImage picture;    // the one picture the preview and thumbnail were scaled from
    std::vector<Size> sizes;  // the entries to make: those the picture fills that had no valid one
  };

  ThumbnailStep(ScreenshotFolderSnapshot folder, const MenuSnapshotOptions& options)
      : folder_(std::move(folder)), options_(options), entries_(folder_.recent.size()) {}

  ScreenshotMenuSnapshot measure() {
    const std::vector<ScreenshotFileInfo>& recent = folder_.recent;
    std::vector<std::size_t> toDecode;
    for (std::size_t i = 0; i < recent.size(); ++i) {
      const Entry* kept = options_.cache ? reusable(recent[i].fileURL, i == 0) : nullptr;
      if (kept) {
        entries_[i] = *kept;
      } else {
        toDecode.push_back(i);
      }
    }
    if (options_.progress) options_.progress(snapshot());
    // Newest first: the jobs are taken in the list's order.
    Dispatch::concurrentApply(toDecode.size(), decodeThreads(toDecode), [&](std::size_t job) {
      const std::size_t i = toDecode[job];
      std::optional<SharedWrite> write;
      Entry entry = decode(recent[i].fileURL, i == 0, write);
      std::lock_guard lock(mutex_);
      entries_[i] = std::move(entry);
      if (write) writes_.push_back(std::move(*write));
      if (options_.progress) options_.progress(snapshot());
    });
    ScreenshotMenuSnapshot complete = snapshot();
    storeShared();
    for (std::size_t i = 1; i < entries_.size(); ++i) dropPreview(entries_[i]);  // a kept one may have one
    if (options_.cache) options_.cache->entries_ = std::move(entries_);
    return complete;
  }

  // What is known so far; files still being decoded have no images yet.
  ScreenshotMenuSnapshot snapshot() const {
    ScreenshotMenuSnapshot snapshot;
    snapshot.folder = folder_;
    for (const Entry& entry : entries_) snapshot.recentThumbnails.push_back(entry.thumbnail);
    if (!entries_.empty()) snapshot.preview = entries_.front().preview;
    return snapshot;
  }

  // The entry of `file`, if the file is still what was decoded, at this density (and, for the
  // newest, its preview was made: only the file that was newest at its decode has one).
  const Entry* reusable(const std::filesystem::path& file, bool newest) const {
    for (const Entry& entry : options_.cache->entries_) {
      if (entry.file.url != file) continue;
      if ((newest && !entry.hasPreview) || entry.pixelDensity != options_.pixelDensity ||
          !unchangedSince(entry.file, entry.decodedAt, fileEntry(file))) {
        return nullptr;
      }
      return &entry;
    }
    return nullptr;
  }

  int coverPixels(int points) const { return static_cast<int>(std::ceil(points * options_.pixelDensity)); }

  // One picture per file, and the thumbnail (and for the newest the preview) scaled from it once.
  // The picture is the smallest entry size of the shared cache that covers what the file shows (the
  // preview for the newest, the thumbnail for the others; more only where even xx-large falls
  // short), read from the shared cache where it holds a valid entry that covers it,
  // else decoded (JPEG at a reduced size, any other format whole and scaled once). Every file at one
  // place in the list takes this one road, so a kept thumbnail is exactly what a new decode would
  // give. A decoded picture is noted in `write` with the entries it can fill that were not valid;
  // they are made from it later, off this road.
  Entry decode(const std::filesystem::path& file, bool newest, std::optional<SharedWrite>& write) const {
    Entry entry;
    entry.decodedAt = coarseNow();
    entry.file = fileEntry(file);
    entry.pixelDensity = options_.pixelDensity;
    entry.hasPreview = newest;
    const std::optional<QSize> upright = uprightPixelSize(file);
    if (!upright) return entry;
    const QSize previewSize = thumbnailSize(*upright, previewPixelSize, coverPixels(previewSquarePoints));
    const QSize smallSize = thumbnailSize(*upright, thumbnailPixelSize, coverPixels(thumbnailSquarePoints));
    const QSize shown = newest ? previewSize : smallSize;
    const auto covers = [](QSize picture, QSize needed) {
      return picture.width() >= needed.width() && picture.height() >= needed.height();
    };
    const auto entrySize = [&](Size size) { return thumbnailSize(*upright, static_cast<int>(size)); };

    std::optional<QImage> picture;
    std::map<Size, bool> valid;
    if (options_.sharedThumbnails != nullptr && entry.file.valuesReadable) {
      for (const Size size : FreedesktopThumbnails::sizes) {
        // A size whose entries cannot hold what is shown is not read at all.
        if (!covers(entrySize(size), shown)) continue;
        std::optional<QImage> cached = options_.sharedThumbnails->read(file, entry.file, size);
        // One too small to serve is replaced as well.
        valid[size] = cached && covers(cached->size(), shown);
        if (valid[size]) {
          picture = std::move(cached);
          break;
        }
      }
    }
    if (!picture) {
      const auto fitting = std::find_if(std::begin(FreedesktopThumbnails::sizes), std::end(FreedesktopThumbnails::sizes),
                                        [&](Size size) { return covers(entrySize(size), shown); });
      const int side = fitting != std::end(FreedesktopThumbnails::sizes) ? static_cast<int>(*fitting)
                                                                          : std::max(shown.width(), shown.height());
      // A screenshot on its way to the clipboard is decoded once its copy is written: the user waits
      // for the clipboard, and on a machine of few cores this decode would take the copy's cores.
      waitForCopyOf(file);
      picture = thumbnailImage(file, side);
      if (!picture) return entry;
      if (options_.sharedThumbnails != nullptr && entry.file.valuesReadable) {
        SharedWrite noted{entry.file, *picture, {}};
        for (const Size size : FreedesktopThumbnails::sizes) {
          if (!valid[size] && covers(picture->size(), entrySize(size))) noted.sizes.push_back(size);
        }
        if (!noted.sizes.empty()) write = std::move(noted);
      }
    }
    if (newest) entry.preview = scaledTo(*picture, previewSize);
    entry.thumbnail = scaledTo(*picture, smallSize);
    return entry;
  }

  // Hands the shared cache's entries of the pictures decoded here to `deferSharedWrites`, or writes
  // them now when there is none. The work holds all it needs (the pictures, a copy of the cache).
  void storeShared() {
    if (options_.sharedThumbnails == nullptr || writes_.empty()) return;
    DeferredWork work = [shared = *options_.sharedThumbnails, writes = std::move(writes_)] {
      for (const SharedWrite& write : writes) writeShared(shared, write);
    };
    writes_.clear();
    if (options_.deferSharedWrites) {
      options_.deferSharedWrites(std::move(work));
    } else {
      work();
    }
  }

  // The entries of one decoded file, if it is still as it was read before its decode. (A change
  // within the same tick of the kernel's clock could go unseen here; the entries' whole-second
  // modification times cannot tell such versions apart anyway.)
  static void writeShared(const FreedesktopThumbnails& shared, const SharedWrite& write) {
    const std::filesystem::path& file = write.values.url;
    if (!unchangedSince(write.values, Timestamp::max(), fileEntry(file))) return;
    const QSize stored = imagePixelSize(file).value_or(QSize());
    for (const Size size : write.sizes) {
      shared.write(file, write.values, stored, size, thumbnailFrom(write.picture, static_cast<int>(size)));
    }
  }

  static void dropPreview(Entry& entry) {
    entry.hasPreview = false;
    entry.preview.reset();
  }

  // As many threads as the process may use cores, one per file at most, and no more than keep the
  // full-size pictures being decoded at once within decodeBudget.
  std::size_t decodeThreads(const std::vector<std::size_t>& toDecode) const {
    constexpr std::int64_t decodeBudget = std::int64_t{256} << 20;
    std::int64_t largest = 1;
    for (const std::size_t i : toDecode) {
      const ScreenshotFileInfo& info = folder_.recent[i];
      if (info.pixelWidth && info.pixelHeight) {
        largest = std::max<std::int64_t>(largest, std::int64_t{*info.pixelWidth} * *info.pixelHeight * 4);
      }
    }
    const std::size_t withinBudget = static_cast<std::size_t>(std::max<std::int64_t>(1, decodeBudget / largest));
    return std::min<std::size_t>({toDecode.size(), allowedCores(), withinBudget});
  }

  ScreenshotFolderSnapshot folder_;
  const MenuSnapshotOptions& options_;
  std::mutex mutex_;  // guards entries_ and writes_ while the decodes run
  std::vector<Entry> entries_;
  std::vector<SharedWrite> writes_;
};

ScreenshotMenuSnapshot menuSnapshotFrom(ScreenshotFolderSnapshot folder, const MenuSnapshotOptions& options) {
  return ThumbnailStep::run(std::move(folder), options);
}

ScreenshotMenuSnapshot screenshotMenuSnapshot(const std::filesystem::path& folder, const MenuSnapshotOptions& options) {
  if (options.listed && options.listed->complete && options.listed->folder == folder) {
    ScreenshotFolderSnapshot listed = options.listed->snapshot;
    readPixelSizes(listed);
    return menuSnapshotFrom(std::move(listed), options);
  }
  return menuSnapshotFrom(screenshotFolderSnapshot(folder), options);
}

unsigned allowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

std::optional<QImage> screenshotThumbnail(const std::filesystem::path& file, int maxPixelSize) {
  return thumbnailImage(file, maxPixelSize);
}

}  // namespace pelago
