// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What one folder holds, kept up to date from its change events instead of being listed again: a
// full listing at the start, when the events were lost (the kernel's queue overflowed) or when the
// folder's own attributes changed; otherwise one read of each entry an event names. The watcher's
// scan and look-ahead and the menu's count, size and newest files read it.
//
// Each entry keeps the values that only change with the entry itself (its type and birth time) and
// those the menu counts (its size, modification time and screenshot marker) as of its last event;
// callers that must know a size or a marker as it is now (a copy) read those afresh.
//
// Reads: the folder is opened once per listing or batch of names, and every entry is read relative
// to that descriptor (statx, and the marker by getxattrat where the kernel has it), never by its full
// path. No descriptor stays open between them: an open one would keep a deleted folder's inode alive,
// and with it the event that tells the watcher the folder is gone.
//
// Threads: one owner queue (the watcher's); the model is not shared. What other threads see of it
// is the FolderListing its owner publishes (Dispatch::Published), an immutable value. A full listing
// reads the entries on as many threads as the process may use cores (Dispatch::concurrentApply) and
// returns once all are read.
//
// Memory: one hash-table node per entry with its name and five words of values (about 150 bytes
// for a screenshot's usual name); the menu's newest files are found by one pass when they change.
#include "PelagoCore/Clock.h"
#include "PelagoCore/FolderSnapshot.h"
#include "PelagoCore/Platform/Files/Files.h"

#include "Dispatch/Published.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace pelago {

// The folder's screenshots as its model last held them: count, size and the newest, without their
// pixel sizes (the measurement reads those headers).
struct FolderListing {
  std::filesystem::path folder;
  // False from the start of a watcher until its model's first listing is published: nothing is
  // known yet, and either a complete listing follows or none (the folder cannot be read).
  bool complete = true;
  ScreenshotFolderSnapshot snapshot;
  std::vector<Timestamp> recentModified;  // of snapshot.recent, index for index

  // The same folder with the same newest files, unchanged as far as their sizes and times tell: the
  // pictures measured for one serve the other.
  bool sameNewest(const FolderListing& other) const;
};
using FolderListingFeed = Dispatch::Published<FolderListing>;

class FolderModel {
 public:
  struct Entry {
    Timestamp created = distantPast;  // birth time, else modification time; see hasCreated
    Timestamp modified = distantPast;
    std::int64_t size = 0;
    std::uint8_t flags = 0;

    enum Flag : std::uint8_t {
      readable = 1,      // its values could be read
      regular = 2,       // a regular file (a symbolic link is not)
      hasSize = 4,
      hasCreated = 8,
      hasModified = 16,
      image = 32,        // its name has an image extension
      marked = 64,       // it bore the screenshot marker when last read (image files only)
      firstListing = 128,  // held by the model's first listing
    };
    bool is(Flag flag) const { return (flags & flag) != 0; }
    // What the menu counts: a regular image file with a size and the screenshot marker.
    bool isScreenshot() const { return is(image) && is(readable) && is(regular) && is(hasSize) && is(marked); }
  };

  explicit FolderModel(std::filesystem::path folder);
  ~FolderModel();
  FolderModel(const FolderModel&) = delete;
  FolderModel& operator=(const FolderModel&) = delete;

  // Lists the folder afresh and reads every entry; throws the listing's Error unchanged (the model
  // then holds nothing). Entries of the first successful listing are marked firstListing. Gives up
  // within a slice of reads once `abandon` (may be none) is true, as when its owner stops: then it
  // returns false and the model holds nothing.
  bool reload(const std::atomic<bool>* abandon = nullptr);
  bool loaded() const { return loaded_; }
  // Reads each named entry again (one it no longer finds is dropped). Before the first listing it
  // does nothing; when the folder cannot be opened now it forgets everything (loaded() is false, and
  // the owner lists again). Returns whether the menu's listing changed (an entry that is or was a
  // screenshot).
  bool update(std::vector<std::string> names);
  // The values of named entries as they are now, as listFolder() reports them; none when the folder
  // cannot be opened.
  std::vector<FileEntry> readAfresh(const std::vector<std::string>& names) const;
  // Forgets everything; the next listing counts as a first one no longer.
  void close();

  const std::filesystem::path& folder() const { return folder_; }
  std::size_t size() const { return entries_.size(); }
  bool contains(const std::string& name) const { return entries_.contains(name); }
  const std::unordered_map<std::string, Entry>& entries() const { return entries_; }

  // The screenshots' count and size and the recentLimit newest, ranked as the menu ranks them.
  ScreenshotFolderSnapshot snapshot() const { return listing().snapshot; }
  FolderListing listing() const;

 private:
  // The values of `name` in the folder open as `descriptor`; only `image` when it is gone or
  // unreadable.
  Entry read(int descriptor, const std::string& name) const;

  std::filesystem::path folder_;
  bool loaded_ = false;
  bool listedOnce_ = false;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace pelago
