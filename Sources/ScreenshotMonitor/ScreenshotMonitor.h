// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps exactly one ScreenshotWatcher running on the folder the screenshot preference names.
//
// One idempotent step, reconcile, runs inside start(), every checkInterval seconds on a timer and
// after every checkNow(): it compares what should be watched (the resolved folder and its identity)
// with what is watched, and replaces the watcher when they differ or when there is none. Captures,
// folder changes and errors of the current watcher are forwarded to the owner's callbacks; those of
// a replaced watcher are dropped by generation number; each error kind is reported once until the
// next successful start, and so is the line that says why a watcher could not start. No watcher
// ever copies a file created before the last accepted capture or before the folder became the
// watched one (captureCutoff).
//
// Ownership: made by make() and owned through std::shared_ptr. The timer handler, the work of
// checkNow() and the callbacks handed to each watcher hold the monitor weakly. The monitor owns its
// queue, its timer and its watcher, and holds its callbacks strongly. Owners call stop() before
// dropping it.
//
// Threads: every field lives on the serial queue "Pelago.monitor". start() and stop() run their work
// synchronously there and block the caller; checkNow() posts and returns at once. None of the three
// may be called from the monitor's queue, and so not from the owner's callbacks, which run there.
// A watcher's callbacks only post to the monitor's queue, so a watcher never waits for the monitor;
// the monitor waits for a watcher when it stops one.
#include "Dispatch/SerialQueue.h"
#include "Dispatch/TimerSource.h"
#include "PelagoCore/Clock.h"
#include "PelagoCore/FolderModel.h"
#include "PelagoCore/Platform/Clipboard/Pasteboard.h"
#include "PelagoCore/ScreenshotCapture.h"
#include "PelagoCore/ScreenshotWatcher.h"
#include "ScreenshotMonitor/DirectoryIdentity.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pelago {

class ScreenshotMonitor : public std::enable_shared_from_this<ScreenshotMonitor> {
 public:
  using DirectoryResolver = std::function<std::filesystem::path()>;
  using FolderHandler = std::function<void(const std::filesystem::path&)>;
  using CaptureHandler = std::function<void(const ScreenshotCapture&)>;
  using ErrorHandler = std::function<void(WatchError)>;
  using Notification = std::function<void()>;

  static constexpr double defaultCheckInterval = 5.0;
  static constexpr std::chrono::milliseconds checkLeeway{250};

  // Creates the queue and starts nothing. An empty resolveDirectory means screenshotDirectory(), the
  // folder of the screenshot preference read afresh on every check. The four callbacks are required
  // and run on the monitor's queue. The checks and the watchers' delays run on `clock` (none: the
  // steady clock; tests pass one they move forward).
  static std::shared_ptr<ScreenshotMonitor> make(std::shared_ptr<Pasteboard> pasteboard,
                                                 DirectoryResolver resolveDirectory, FolderHandler onWatching,
                                                 CaptureHandler onCapture, Notification onDirectoryChange,
                                                 ErrorHandler onError,
                                                 std::shared_ptr<Dispatch::Clock> clock = nullptr);

  // Runs the first check before it returns (so "Watching: " is logged by then when the folder
  // exists), then one every checkInterval seconds. A second start() while running does nothing.
  void start(double checkInterval = defaultCheckInterval);
  // Asks for a check soon; returns at once.
  void checkNow();
  // Stops the timer and the watcher; returns once the watcher's folder descriptor is closed. The
  // folder, its identity, the capture cut-off and the last error are kept for a later start().
  void stop();

  // The screenshots of the watched folder as the current watcher's model holds them, for readers
  // on any thread (the menu's measurement): empty while no watcher runs or before its first listing.
  const std::shared_ptr<FolderListingFeed>& listings() const { return listings_; }

 private:
  ScreenshotMonitor(std::shared_ptr<Pasteboard> pasteboard, DirectoryResolver resolveDirectory,
                    FolderHandler onWatching, CaptureHandler onCapture, Notification onDirectoryChange,
                    ErrorHandler onError, std::shared_ptr<Dispatch::Clock> clock);

  // Everything below runs on the queue (checked in debug builds).
  void reconcile();
  void replaceWatcher();
  void report(WatchError error);
  std::shared_ptr<ScreenshotWatcher> makeWatcher(const std::filesystem::path& folder);

  // A watcher callback that, on the watcher's queue, only posts `handle(monitor, arguments...)` to
  // the monitor's queue (Dispatch::bindPost); there it runs if the monitor still exists and no
  // replaceWatcher() or stop() has happened since the watcher was made at generation `madeAt`.
  template <typename Handle>
  auto forwardedFrom(std::int64_t madeAt, Handle handle);

  const std::shared_ptr<Dispatch::SerialQueue> queue_;
  const DirectoryResolver resolveDirectory_;
  const std::shared_ptr<Pasteboard> pasteboard_;
  const FolderHandler onWatching_;
  const CaptureHandler onCapture_;
  const Notification onDirectoryChange_;
  const ErrorHandler onError_;
  const std::shared_ptr<FolderListingFeed> listings_ = std::make_shared<FolderListingFeed>();

  std::unique_ptr<Dispatch::TimerSource> timer_;  // exactly while running
  std::shared_ptr<ScreenshotWatcher> watcher_;
  std::optional<std::filesystem::path> directory_;  // the folder the last check resolved
  // The folder's identity when the current watcher started; cleared when a watcher is given up,
  // kept by stop().
  std::optional<DirectoryIdentity> identity_;
  Timestamp captureCutoff_;
  std::int64_t generation_ = 0;
  bool running_ = false;
  std::optional<WatchError> lastError_;  // cleared only by a successful watcher start
  std::optional<std::string> lastWatchFailure_;  // the "Error watching" line logged last; cleared likewise
};

}  // namespace pelago
