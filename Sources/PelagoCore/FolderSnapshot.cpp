#include "PelagoCore/FolderSnapshot.h"

#include "PelagoCore/Platform/Files.h"
#include "PelagoCore/Platform/Images.h"
#include "PelagoCore/Recognition.h"

#include <QString>

#include <algorithm>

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

ScreenshotMenuSnapshot menuSnapshotFrom(ScreenshotFolderSnapshot folder) {
  ScreenshotMenuSnapshot snapshot;
  if (!folder.recent.empty()) snapshot.preview = screenshotThumbnail(folder.recent.front().fileURL, previewPixelSize);
  snapshot.recentThumbnails.reserve(folder.recent.size());
  for (const ScreenshotFileInfo& file : folder.recent) {
    snapshot.recentThumbnails.push_back(screenshotThumbnail(file.fileURL, thumbnailPixelSize));
  }
  snapshot.folder = std::move(folder);
  return snapshot;
}

ScreenshotMenuSnapshot screenshotMenuSnapshot(const std::filesystem::path& folder) {
  return menuSnapshotFrom(screenshotFolderSnapshot(folder));
}

std::optional<QImage> screenshotThumbnail(const std::filesystem::path& file, int maxPixelSize) {
  return thumbnailImage(file, maxPixelSize);
}

}  // namespace pelago
