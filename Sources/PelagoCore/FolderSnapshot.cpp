#include "PelagoCore/FolderSnapshot.h"

#include "PelagoCore/Platform/Files.h"
#include "PelagoCore/Platform/Images.h"
#include "PelagoCore/Recognition.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace pelago {

namespace {

// A qualifying file before it is ranked; `modified` serves only the order.
struct Candidate {
  std::filesystem::path fileURL;
  std::int64_t byteCount = 0;
  Timestamp created = distantPast;
  Timestamp modified = distantPast;
};

std::optional<Candidate> candidateFrom(const FileEntry& entry) {
  if (!hasImageExtension(entry.url)) return std::nullopt;
  // The values were fetched with the listing, so they are tested before the marker, which costs a
  // system call of its own; the outcome is the same in either order.
  if (!entry.valuesReadable || !entry.isRegularFile || !entry.size) return std::nullopt;
  if (!isScreenshot(entry.url)) return std::nullopt;
  Candidate candidate;
  candidate.fileURL = entry.url;
  candidate.byteCount = *entry.size;
  candidate.created = entry.creationDate.value_or(distantPast);
  candidate.modified = entry.modificationDate.value_or(candidate.created);
  return candidate;
}

// File names compare as Unicode text by scalar values after canonical composition, so the same name
// typed with combining marks or precomposed letters ranks alike.
std::u32string nameKey(const std::filesystem::path& file) {
  const QList<uint> scalars = toQString(file.filename()).normalized(QString::NormalizationForm_C).toUcs4();
  return std::u32string(scalars.begin(), scalars.end());
}

// The newest first: later creation, then later modification, then the greater name.
bool ranksBefore(const Candidate& first, const Candidate& second) {
  if (first.created != second.created) return first.created > second.created;
  if (first.modified != second.modified) return first.modified > second.modified;
  return nameKey(first.fileURL) > nameKey(second.fileURL);
}

ScreenshotFileInfo fileInfoFrom(const Candidate& candidate) {
  ScreenshotFileInfo info;
  info.fileURL = candidate.fileURL;
  info.byteCount = candidate.byteCount;
  info.createdAt = candidate.created;
  if (const std::optional<QSize> size = imagePixelSize(candidate.fileURL)) {
    info.pixelWidth = size->width();
    info.pixelHeight = size->height();
  }
  return info;
}

}  // namespace

ScreenshotFolderSnapshot screenshotFolderSnapshot(const std::filesystem::path& folder) {
  std::vector<Candidate> candidates;
  ScreenshotFolderSnapshot snapshot;
  for (const FileEntry& entry : listFolder(folder)) {
    if (std::optional<Candidate> candidate = candidateFrom(entry)) {
      snapshot.totalBytes += candidate->byteCount;
      candidates.push_back(std::move(*candidate));
    }
  }
  snapshot.count = static_cast<int>(candidates.size());
  // Only the ten newest are ever shown, so only they are put in order.
  const auto recentEnd = candidates.begin() + std::min<std::ptrdiff_t>(recentLimit, std::ssize(candidates));
  std::partial_sort(candidates.begin(), recentEnd, candidates.end(), ranksBefore);
  std::transform(candidates.begin(), recentEnd, std::back_inserter(snapshot.recent), fileInfoFrom);
  return snapshot;
}

// The thumbnail step, with the cache's entries it may reuse.
class ThumbnailStep {
 public:
  using Entry = ThumbnailCache::Entry;

  static ScreenshotMenuSnapshot run(ScreenshotFolderSnapshot folder, ThumbnailCache* cache) {
    const std::vector<ScreenshotFileInfo>& recent = folder.recent;
    std::vector<Entry> entries(recent.size());
    std::vector<std::size_t> toDecode;
    for (std::size_t i = 0; i < recent.size(); ++i) {
      const Entry* kept = cache ? reusable(*cache, recent[i].fileURL, i == 0) : nullptr;
      if (kept) {
        entries[i] = *kept;
      } else {
        toDecode.push_back(i);
      }
    }
    inParallel(toDecode.size(), [&](std::size_t job) {
      const std::size_t i = toDecode[job];
      entries[i] = decode(recent[i].fileURL);
    });

    ScreenshotMenuSnapshot snapshot;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) dropPreview(entries[i]);  // only the newest file's preview is shown and kept
      snapshot.recentThumbnails.push_back(entries[i].thumbnail);
    }
    if (!entries.empty()) snapshot.preview = entries.front().preview;
    if (cache) cache->entries_ = std::move(entries);
    snapshot.folder = std::move(folder);
    return snapshot;
  }

 private:
  // The entry of `file`, if the file is still what was decoded (and, for the newest, its preview
  // was made).
  static const Entry* reusable(const ThumbnailCache& cache, const std::filesystem::path& file, bool newest) {
    for (const Entry& entry : cache.entries_) {
      if (entry.file.url != file) continue;
      if ((newest && !entry.hasPreview) || !unchangedSince(entry.file, entry.decodedAt, fileEntry(file))) return nullptr;
      return &entry;
    }
    return nullptr;
  }

  // One decode at the preview's size (a JPEG at a reduced size), the small thumbnail scaled from
  // it. Every file takes this one road whatever its place in the list, so a kept thumbnail is
  // exactly what a new decode would give.
  static Entry decode(const std::filesystem::path& file) {
    Entry entry;
    entry.decodedAt = coarseNow();
    entry.file = fileEntry(file);
    entry.preview = screenshotThumbnail(file, previewPixelSize);
    if (entry.preview) entry.thumbnail = thumbnailFrom(*entry.preview, thumbnailPixelSize);
    entry.hasPreview = true;
    return entry;
  }

  static void dropPreview(Entry& entry) {
    entry.hasPreview = false;
    entry.preview.reset();
  }

  // Runs work(i) for each i below `count` on up to four threads, the caller's among them: decoding
  // is the measurement's cost, and more threads would only hold more full-size pictures at once.
  // Returns once every call has returned.
  static void inParallel(std::size_t count, const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
      for (std::size_t i = next++; i < count; i = next++) work(i);
    };
    const std::size_t threads = std::min<std::size_t>({count, std::max(1u, std::thread::hardware_concurrency()), 4});
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(drain);
    drain();
  }
};

ScreenshotMenuSnapshot menuSnapshotFrom(ScreenshotFolderSnapshot folder, ThumbnailCache* cache) {
  return ThumbnailStep::run(std::move(folder), cache);
}

ScreenshotMenuSnapshot screenshotMenuSnapshot(const std::filesystem::path& folder, ThumbnailCache* cache) {
  return menuSnapshotFrom(screenshotFolderSnapshot(folder), cache);
}

std::optional<QImage> screenshotThumbnail(const std::filesystem::path& file, int maxPixelSize) {
  return thumbnailImage(file, maxPixelSize);
}

}  // namespace pelago
