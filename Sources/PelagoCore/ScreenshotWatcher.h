// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Watches one screenshot folder and puts every new screenshot on a clipboard, newest first.
//
// Ownership: made by make() and owned through std::shared_ptr. The directory event handler and every
// scheduled scan and copy step hold the watcher weakly, so pending work never keeps it alive and does
// nothing once it is gone. Dropping the last reference cancels the event source, which closes the
// folder's descriptor by itself, but waits for nothing: owners call stop() first, which waits.
//
// Threads: start() and stop() are called from the owner's thread, never from the watcher's own queue
// (both wait for that queue). Every mutable field lives on the watcher's queue "Pelago.watcher", one
// new queue per watcher; the callbacks run there, one at a time, and a receiver that needs another
// thread hops there itself. The watcher's queue only lists, schedules and keeps the books: reading,
// decoding and the clipboard write run on the watcher's second queue "Pelago.copy", whose outcome
// returns to the watcher's queue. So stop() never waits for a decode or for the clipboard's lock;
// a copy under way when the watcher stops is not reported to onCapture (its log line tells what it
// did), and one that has not begun yet does not run. Dropping the watcher does not join that queue either.
//
// The folder's model: the watcher keeps what the folder holds (FolderModel) on its queue, listed in
// full when watching begins, when the kernel lost events and when the folder's own attributes change,
// and otherwise updated from the names its events carry. Scans and look-aheads read the model; the
// few entries that could be new screenshots are read afresh (size and marker) before they count.
// The screenshots the model holds are published for the menu (FolderListingFeed) at each change.
//
// The cut-off and the wall clock: files created before startedAt are never copied, but a step of the
// real-time clock back (an NTP correction) after start would make every new file look older than
// it. Such a step is told from the real-time clock falling behind the monotonic one, and a file that
// the first listing did not hold is then measured against a cut-off moved back by the step.
//
// Preparing ahead: at a folder event that names an image file the watcher looks for the newest screenshot at once and has its
// clipboard item made on the copy queue (read, decoded, encoded) while the debounce and the stability
// wait run, so that the copy step finds it ready. One preparation at a time, of the newest file asked
// for; the item is written only for a file unchanged since (copyToPasteboard with a PreparedCopy), and
// a stopped watcher prepares nothing more. A file changed within the current tick of the coarse clock
// is prepared by a delayed job on the copy queue once the tick has passed (preparationDelay()). From
// the preparation until the write the file's copy is under way (CopyUnderWay), so the menu's decode
// of the new screenshot waits for it instead of taking the copy's cores.
//
// Life: created -> running (start) or start failed (start throws); running -> invalidated (the
// folder was moved, deleted or revoked) or stopped; invalidated -> stopped. Nothing leads back to
// running: a new folder or a restart means a new watcher. A failed listing reports onError and then
// onInvalidated but keeps running; the owner stops the watcher.
#include "Dispatch/Debounce.h"
#include "Dispatch/DirectorySource.h"
#include "Dispatch/SerialQueue.h"
#include "Dispatch/LatestSource.h"
#include "PelagoCore/ClipboardCopy.h"
#include "PelagoCore/Clock.h"
#include "PelagoCore/FolderModel.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Clipboard/Pasteboard.h"
#include "PelagoCore/ScreenshotCapture.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <vector>

namespace pelago {

class ScreenshotWatcher : public std::enable_shared_from_this<ScreenshotWatcher> {
 public:
  using CaptureHandler = std::function<void(const ScreenshotCapture&)>;
  using ErrorHandler = std::function<void(WatchError)>;
  using Notification = std::function<void()>;

  // Image files tracked after each scan, at most; older ones fall behind ignoreThrough for good.
  static constexpr std::size_t bookkeepingLimit = 512;
  // From a folder event (and from start()) to its scan, when no other event follows.
  static constexpr double scanDelay = 0.15;

  // Creates the queue and nothing else; the folder is opened by start(). Files created before
  // startedAt (by default: now, on the coarse clock files are stamped with) are never copied.
  // onCapture and onError are required; an empty onDirectoryChange or onInvalidated does nothing.
  // The scan and copy delays run on `clock` (none: the steady clock; tests pass one they move), and
  // so does the reading of the wall clock that tells a step of it. The folder's screenshots are
  // published to `listings` (none: not published) while the watcher runs.
  static std::shared_ptr<ScreenshotWatcher> make(std::filesystem::path directory,
                                                 std::shared_ptr<Pasteboard> pasteboard,
                                                 std::optional<Timestamp> startedAt, CaptureHandler onCapture,
                                                 Notification onDirectoryChange, ErrorHandler onError,
                                                 Notification onInvalidated,
                                                 std::shared_ptr<Dispatch::Clock> clock = nullptr,
                                                 std::shared_ptr<FolderListingFeed> listings = nullptr);

  // Begins watching; one scan follows scanDelay later even if the folder never changes. When the
  // folder cannot be opened: throws that errno as a posix Error (a permission problem,
  // isPermission(), for EACCES and EPERM), leaving nothing to stop; the caller, which knows whether
  // it has said so before, logs it.
  void start();

  // Ends watching and returns once the folder's descriptor is closed. Copy steps already submitted
  // find the watcher stopped and do nothing. A second call, or one after a failed start, returns at
  // once.
  void stop();

  // For tests and diagnostics: runs on the watcher's queue at the end of every scan that listed the
  // folder, once the scan has scheduled what follows from it (a copy step or a rescan). Set it before
  // start().
  void setScanObserver(Notification observer) { scanObserver_ = std::move(observer); }

  ~ScreenshotWatcher();
  ScreenshotWatcher(const ScreenshotWatcher&) = delete;
  ScreenshotWatcher& operator=(const ScreenshotWatcher&) = delete;

  const std::filesystem::path& directory() const { return directory_; }
  Timestamp startedAt() const { return startedAt_; }

 private:
  // A file that passed the filter of one scan.
  struct Candidate {
    std::filesystem::path url;
    Timestamp createdAt;
    std::int64_t size = 0;
  };

  ScreenshotWatcher(std::filesystem::path directory, std::shared_ptr<Pasteboard> pasteboard, Timestamp startedAt,
                    CaptureHandler onCapture, Notification onDirectoryChange, ErrorHandler onError,
                    Notification onInvalidated, std::shared_ptr<Dispatch::Clock> clock,
                    std::shared_ptr<FolderListingFeed> listings);

  // Everything below runs on the queue (checked in debug builds).
  void handleChanges(const Dispatch::DirectoryChanges& changes);
  // Lists the folder into the model when it must be (at start, after lost events); throws the
  // listing's Error. Publishes the screenshots when they changed. False when the listing gave up
  // because the watcher is stopping (the model then holds nothing).
  bool refreshModel();
  // Publishes what the model holds, or nothing while it could not read the folder.
  void publishListing();
  // How far the real-time clock has stepped back behind the monotonic one since start, at most.
  std::chrono::nanoseconds wallClockStepBack();
  // A trailing debounce: the scan runs `after` seconds after the last call, but no later than
  // scanCeiling after the first call it serves.
  void scheduleScan(double after = scanDelay);

  // ScreenshotWatcherScan.cpp: the scan, its filter, the copy step, retries and bookkeeping.
  void scan();
  // Whether the model's values of an entry leave it a chance to pass the filter (they only narrow
  // which entries are read afresh).
  bool mayBeNew(const std::string& name, const FolderModel::Entry& entry, std::chrono::nanoseconds stepBack) const;
  // The filter's tests up to the marker: the creation date of an image file new to this watcher.
  std::optional<Timestamp> newImageDate(const FileEntry& entry, bool firstListed,
                                        std::chrono::nanoseconds stepBack) const;
  std::optional<Candidate> consider(const FileEntry& entry, bool firstListed, std::chrono::nanoseconds stepBack,
                                    bool& needsRetry);
  // The entries the filter may pass, read afresh, each with whether the first listing held it.
  std::vector<std::pair<FileEntry, bool>> freshEntries(std::chrono::nanoseconds stepBack) const;
  bool retriesSpent(const std::filesystem::path& url) const;
  // The candidate a scan copies now: the newest, a file whose retries are spent after every other.
  const Candidate& newestOf(const std::vector<Candidate>& candidates) const;
  // At a folder event: the newest screenshot the next scan would find, prepared now. Listings are
  // spaced by lookAheadSpacing, so that a folder that changes without pause is not listed without pause.
  void requestLookAhead();
  void lookAhead();
  // Has the copy queue prepare the item of `url` (replacing a request not begun yet).
  void prepare(const std::filesystem::path& url);
  // Has the copy queue drop a prepared item of `url` (none: any prepared item). Any thread: it only
  // posts to the copy queue (stop() calls it from the owner's thread).
  void dropPrepared(std::optional<std::filesystem::path> url);
  // `othersWaiting`: the scan found other candidates whose retries are not spent.
  void copy(const Candidate& candidate, bool othersWaiting);
  // On the watcher's queue, with the copy queue's outcome (logged there): the bytes copied, or none
  // when the copy failed.
  void finishCopy(const std::filesystem::path& url, std::optional<std::int64_t> byteCount, bool othersWaiting);
  void retry(const std::filesystem::path& url, bool othersWaiting);
  // The live files are those the model holds.
  void pruneBookkeeping();

  // What the copy queue keeps between a preparation and the copy step that takes it. The copy queue
  // only.
  struct CopyWork : std::enable_shared_from_this<CopyWork> {
    // A preparation put off until the coarse clock has passed its file's last change
    // (preparationDelay()); the file's copy is under way meanwhile.
    struct PutOff {
      std::filesystem::path url;
      std::shared_ptr<Dispatch::WorkItem> job;
      CopyUnderWay underWay;
    };
    // At most one item, of the file prepared last, or one preparation put off.
    std::optional<PreparedCopy> prepared;
    std::optional<PutOff> putOff;

    // Prepares `url` unless the item in hand still holds for it; a file that changed within the
    // current tick of the coarse clock is prepared by a job `queue` runs once the tick has passed.
    void prepare(const std::filesystem::path& url, const std::shared_ptr<const std::atomic<bool>>& stopped,
                 Dispatch::SerialQueue& queue);
    void prepareNow(const std::filesystem::path& url, const std::atomic<bool>& stopped);
    // The item of `url`, and nothing more of `url` left behind (an item of another file, a newer one
    // prepared since, stays for that file's copy step).
    std::optional<PreparedCopy> take(const std::filesystem::path& url);
    // Drops what is held for `url` (none: for any file).
    void drop(const std::optional<std::filesystem::path>& url);
  };

  const std::filesystem::path directory_;
  const Timestamp startedAt_;
  const std::shared_ptr<Dispatch::SerialQueue> queue_;
  const CaptureHandler onCapture_;
  const Notification onDirectoryChange_;
  const ErrorHandler onError_;
  const Notification onInvalidated_;
  const std::shared_ptr<Pasteboard> pasteboard_;
  std::shared_ptr<Dispatch::SerialQueue> copyQueue_;
  const std::shared_ptr<CopyWork> copyWork_ = std::make_shared<CopyWork>();
  // Raised by stop() before it waits for the queue: work on the copy queue checks it.
  const std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  // The file to prepare next, from the watcher's queue to the copy queue: only the latest counts.
  Dispatch::LatestSource<std::filesystem::path> preparations_;
  const std::shared_ptr<FolderListingFeed> listings_;

  FolderModel model_;
  bool modelStale_ = true;  // listed in full at the next refreshModel()
  // The real-time clock's lead over the monotonic one at start, and its smallest lead seen since.
  std::chrono::nanoseconds wallLeadAtStart_{0};
  std::chrono::nanoseconds smallestWallLead_{0};

  std::unique_ptr<Dispatch::DirectorySource> source_;
  std::set<std::filesystem::path> processed_;
  std::map<std::filesystem::path, int> retries_;
  std::shared_ptr<Dispatch::WorkItem> pending_;
  bool running_ = false;
  // Signalled by the source's cancel handler, once the source has closed the folder's descriptor.
  std::shared_ptr<std::binary_semaphore> closed_;
  std::map<std::filesystem::path, Timestamp> createdDates_;
  Timestamp ignoreThrough_ = distantPast;
  Dispatch::Debounce scanDebounce_;
  // Files whose copy is on the copy queue; no scan picks them again until its outcome is in.
  std::set<std::filesystem::path> copying_;
  Notification scanObserver_;
  // A look-ahead is scheduled and has not run yet; when the last one ran.
  bool lookAheadQueued_ = false;
  std::optional<Dispatch::TimePoint> lastLookAhead_;
};

}  // namespace pelago
