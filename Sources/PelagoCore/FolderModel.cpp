// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/FolderModel.h"

#include "Dispatch/Apply.h"
#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Recognition.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace pelago {

namespace {

using Entry = FolderModel::Entry;
using Named = std::pair<const std::string, Entry>;

// File names compare as Unicode text by scalar values after canonical composition, so the same name
// typed with combining marks or precomposed letters ranks alike.
std::u32string nameKey(const std::string& name) {
  const QList<uint> scalars =
      toQString(std::filesystem::path(name)).normalized(QString::NormalizationForm_C).toUcs4();
  return std::u32string(scalars.begin(), scalars.end());
}

// The times the menu ranks by: created, else the distant past; modified, else created.
Timestamp rankCreated(const Entry& entry) { return entry.is(Entry::hasCreated) ? entry.created : distantPast; }
Timestamp rankModified(const Entry& entry) {
  return entry.is(Entry::hasModified) ? entry.modified : rankCreated(entry);
}

// The newest first: later creation, then later modification, then the greater name.
bool ranksBefore(const Named* first, const Named* second) {
  const Timestamp firstCreated = rankCreated(first->second);
  const Timestamp secondCreated = rankCreated(second->second);
  if (firstCreated != secondCreated) return firstCreated > secondCreated;
  const Timestamp firstModified = rankModified(first->second);
  const Timestamp secondModified = rankModified(second->second);
  if (firstModified != secondModified) return firstModified > secondModified;
  return nameKey(first->first) > nameKey(second->first);
}

// The folder open for one listing or batch of reads; closed when it goes.
class OpenFolder {
 public:
  explicit OpenFolder(const std::filesystem::path& folder)
      : descriptor_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), error_(errno) {}
  ~OpenFolder() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  int descriptor() const { return descriptor_; }
  int error() const { return error_; }

 private:
  int descriptor_;
  int error_;
};

}  // namespace

FolderModel::FolderModel(std::filesystem::path folder) : folder_(std::move(folder)) {}

FolderModel::~FolderModel() { close(); }

void FolderModel::close() {
  loaded_ = false;
  entries_.clear();
}

bool FolderModel::reload(const std::atomic<bool>* abandon) {
  std::unordered_map<std::string, Entry> previous = std::move(entries_);
  close();
  const OpenFolder folder(folder_);
  if (folder.descriptor() < 0) throw Error::file(folder.error(), folder_.string());
  std::vector<std::string> names = folderNames(folder.descriptor(), folder_);
  // The reads (a statx each, and a getxattr for each image) are most of a listing's time: they are
  // shared out in slices among the cores the process may use, and the table is filled after them.
  constexpr std::size_t slice = 512;
  std::vector<Entry> values(names.size());
  std::atomic<bool> abandoned{false};
  Dispatch::concurrentApply((names.size() + slice - 1) / slice, allowedCores(), [&](std::size_t index) {
    if (abandon != nullptr && abandon->load()) {
      abandoned.store(true);
      return;
    }
    const std::size_t end = std::min(names.size(), (index + 1) * slice);
    for (std::size_t i = index * slice; i < end; ++i) values[i] = read(folder.descriptor(), names[i]);
  });
  if (abandoned.load()) return false;
  entries_.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string& name = names[i];
    Entry entry = values[i];
    if (!listedOnce_) {
      entry.flags |= Entry::firstListing;
    } else if (const auto known = previous.find(name); known != previous.end()) {
      entry.flags |= static_cast<std::uint8_t>(known->second.flags & Entry::firstListing);
    }
    entries_.emplace(std::move(name), entry);
  }
  loaded_ = true;
  listedOnce_ = true;
  return true;
}

std::vector<FileEntry> FolderModel::readAfresh(const std::vector<std::string>& names) const {
  std::vector<FileEntry> values;
  const OpenFolder folder(folder_);
  if (folder.descriptor() < 0) return values;
  values.reserve(names.size());
  for (const std::string& name : names) values.push_back(fileEntryIn(folder.descriptor(), folder_, name));
  return values;
}

bool FolderModel::update(std::vector<std::string> names) {
  if (!loaded()) return false;
  const OpenFolder folder(folder_);
  if (folder.descriptor() < 0) {
    close();  // to be listed again
    return true;
  }
  std::ranges::sort(names);
  const auto repeated = std::ranges::unique(names);
  names.erase(repeated.begin(), repeated.end());
  bool listingChanged = false;
  for (std::string& name : names) {
    if (name.empty() || name.front() == '.') continue;  // hidden entries are not listed
    const auto known = entries_.find(name);
    Entry entry = read(folder.descriptor(), name);
    const bool gone = !entry.is(Entry::readable);
    if (known == entries_.end()) {
      if (gone) continue;  // came and went between the event and now
      listingChanged |= entry.isScreenshot();
      entries_.emplace(std::move(name), entry);
      continue;
    }
    Entry& kept = known->second;
    const bool wasScreenshot = kept.isScreenshot();
    if (gone) {
      // Vanished, or unreadable now: a listing would show it without values, and nobody counts
      // such an entry, so it is dropped.
      listingChanged |= wasScreenshot;
      entries_.erase(known);
      continue;
    }
    entry.flags |= static_cast<std::uint8_t>(kept.flags & Entry::firstListing);
    const bool same = entry.flags == kept.flags && entry.size == kept.size && entry.created == kept.created &&
                      entry.modified == kept.modified;
    listingChanged |= !same && (wasScreenshot || entry.isScreenshot());
    kept = entry;
  }
  return listingChanged;
}

FolderModel::Entry FolderModel::read(int descriptor, const std::string& name) const {
  const FileEntry values = fileEntryIn(descriptor, folder_, name);
  Entry entry;
  if (hasImageExtension(name)) entry.flags |= Entry::image;
  if (!values.valuesReadable) return entry;
  entry.flags |= Entry::readable;
  if (values.isRegularFile) entry.flags |= Entry::regular;
  if (values.size) {
    entry.flags |= Entry::hasSize;
    entry.size = *values.size;
  }
  if (values.creationDate) {
    entry.flags |= Entry::hasCreated;
    entry.created = *values.creationDate;
  }
  if (values.modificationDate) {
    entry.flags |= Entry::hasModified;
    entry.modified = *values.modificationDate;
  }
  // The marker costs a call of its own, and only regular image files with a size can count.
  if (entry.is(Entry::image) && entry.is(Entry::regular) && entry.is(Entry::hasSize) &&
      isScreenshotIn(descriptor, folder_, name)) {
    entry.flags |= Entry::marked;
  }
  return entry;
}

bool FolderListing::sameNewest(const FolderListing& other) const {
  const auto sameFile = [](const ScreenshotFileInfo& one, const ScreenshotFileInfo& another) {
    return one.fileURL == another.fileURL && one.byteCount == another.byteCount && one.createdAt == another.createdAt;
  };
  return folder == other.folder && complete && other.complete && recentModified == other.recentModified &&
         std::ranges::equal(snapshot.recent, other.snapshot.recent, sameFile);
}

FolderListing FolderModel::listing() const {
  FolderListing listing;
  listing.folder = folder_;
  ScreenshotFolderSnapshot& snapshot = listing.snapshot;
  std::vector<const Named*> screenshots;
  for (const Named& named : entries_) {
    if (!named.second.isScreenshot()) continue;
    ++snapshot.count;
    snapshot.totalBytes += named.second.size;
    screenshots.push_back(&named);
  }
  // Only the recentLimit newest are ever shown, so only they are put in order.
  const auto recentEnd = screenshots.begin() + std::min<std::ptrdiff_t>(recentLimit, std::ssize(screenshots));
  std::partial_sort(screenshots.begin(), recentEnd, screenshots.end(), ranksBefore);
  for (auto named = screenshots.begin(); named != recentEnd; ++named) {
    ScreenshotFileInfo info;
    info.fileURL = folder_ / (*named)->first;
    info.byteCount = (*named)->second.size;
    info.createdAt = rankCreated((*named)->second);
    snapshot.recent.push_back(std::move(info));
    listing.recentModified.push_back(rankModified((*named)->second));
  }
  return listing;
}

}  // namespace pelago
