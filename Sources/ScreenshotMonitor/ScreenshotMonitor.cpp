// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScreenshotMonitor/ScreenshotMonitor.h"

#include "Dispatch/Post.h"
#include "Dispatch/ThreadChecks.h"
#include "PelagoCore/Error.h"
#include "PelagoCore/Log.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Recognition.h"

namespace pelago {

// Keeps a watcher running on whichever folder the resolver currently names. A reconcile pass, run
// at start, on a timer and on request, resolves the folder, reads its identity and replaces the
// watcher when either has changed. The monitor's serial queue guards the state, and watcher
// callbacks are posted back to it. Each callback carries the generation it was made in, so those
// of a replaced watcher are dropped. The capture cut-off outlives a watcher and is handed to the
// next one.
std::shared_ptr<ScreenshotMonitor> ScreenshotMonitor::make(std::shared_ptr<Pasteboard> pasteboard,
                                                           DirectoryResolver resolveDirectory,
                                                           FolderHandler onWatching, CaptureHandler onCapture,
                                                           Notification onDirectoryChange, ErrorHandler onError,
                                                           std::shared_ptr<Dispatch::Clock> clock) {
  // The timer, checkNow() and the watcher callbacks reach the monitor through weak_from_this(),
  // which needs an owning shared_ptr.
  return std::shared_ptr<ScreenshotMonitor>(new ScreenshotMonitor(
      std::move(pasteboard), std::move(resolveDirectory), std::move(onWatching), std::move(onCapture),
      std::move(onDirectoryChange), std::move(onError), std::move(clock)));
}

ScreenshotMonitor::ScreenshotMonitor(std::shared_ptr<Pasteboard> pasteboard, DirectoryResolver resolveDirectory,
                                     FolderHandler onWatching, CaptureHandler onCapture,
                                     Notification onDirectoryChange, ErrorHandler onError,
                                     std::shared_ptr<Dispatch::Clock> clock)
    : queue_(std::make_shared<Dispatch::SerialQueue>("Pelago.monitor", Dispatch::QualityOfService::standard,
                                                     std::move(clock))),
      resolveDirectory_(resolveDirectory ? std::move(resolveDirectory) : [] { return screenshotDirectory(); }),
      pasteboard_(std::move(pasteboard)),
      onWatching_(std::move(onWatching)),
      onCapture_(std::move(onCapture)),
      onDirectoryChange_(std::move(onDirectoryChange)),
      onError_(std::move(onError)),
      captureCutoff_(coarseNow()) {}

// Runs the first reconcile before returning. A second call while running changes nothing, not even
// the interval.
void ScreenshotMonitor::start(double checkInterval) {
  queue_->sync([&] {
    if (running_) return;
    running_ = true;
    reconcile();
    timer_ = std::make_unique<Dispatch::TimerSource>(
        queue_, Dispatch::SerialQueue::Seconds(checkInterval), checkLeeway,
        Dispatch::bindWeak(weak_from_this(), [](ScreenshotMonitor& monitor) { monitor.reconcile(); }));
    timer_->resume();
  });
}

void ScreenshotMonitor::checkNow() {
  queue_->async(Dispatch::bindWeak(weak_from_this(), [](ScreenshotMonitor& monitor) { monitor.reconcile(); }));
}

// directory_ and captureCutoff_ are kept, so a later start() on the same folder goes on from the
// old cut-off.
void ScreenshotMonitor::stop() {
  queue_->sync([&] {
    running_ = false;
    timer_.reset();  // cancels it
    // Makes callbacks already queued stale: one made at generation 4 finds 5 when it runs and does
    // nothing.
    ++generation_;
    if (watcher_) {
      watcher_->stop();
      watcher_.reset();
    }
    listings_->publish(nullptr);
  });
}

void ScreenshotMonitor::reconcile() {
  Dispatch::assertOn(*queue_);
  if (!running_) return;
  const std::filesystem::path folder = standardizedPath(resolveDirectory_());
  std::optional<DirectoryIdentity> identity;
  std::optional<WatchError> unwatchable;  // why there is no identity
  try {
    identity = DirectoryIdentity::at(folder);
  } catch (const Error& error) {
    // Kept for later, because a changed path or a vanished folder must first retire the old
    // watcher.
    unwatchable = watchErrorFrom(error);
  }

  if (directory_ != folder) {
    replaceWatcher();
    directory_ = folder;
    // Nothing that was already in the newly watched folder is copied.
    captureCutoff_ = coarseNow();
    // Announced even if the folder turns out to be unwatchable; a successful start below announces
    // it again.
    onWatching_(folder);
  } else if (watcher_ && identity_ != identity) {
    // Same path, but another folder or none: an empty identity also differs from the watched one.
    // The cut-off stays as it was.
    replaceWatcher();
  }
  if (watcher_) return;

  if (!identity) {
    report(*unwatchable);
    return;
  }
  std::shared_ptr<ScreenshotWatcher> watcher = makeWatcher(folder);
  // start() throws the Error of a folder it cannot open, or std::bad_alloc: nothing that is no
  // std::exception, so nothing else needs catching.
  try {
    watcher->start();
  } catch (const Error& error) {
    // Tried again at every check: said once for as long as it fails the same way.
    std::string line = "Error watching " + folder.string() + ": " + error.description();
    if (lastWatchFailure_ != line) logLine(line);
    lastWatchFailure_ = std::move(line);
    report(watchErrorFrom(error));
    return;
  } catch (const std::exception& error) {
    report(watchErrorFrom(error));
    return;
  }
  watcher_ = std::move(watcher);
  // Read before the watcher started, so a folder swapped in between shows up as a difference at
  // the next check.
  identity_ = identity;
  // Lets the same failure be reported and logged again if it returns after this success.
  lastError_.reset();
  lastWatchFailure_.reset();
  logLine("Watching: " + folder.string());
  onWatching_(folder);
}

void ScreenshotMonitor::replaceWatcher() {
  Dispatch::assertOn(*queue_);
  // Raised before the old watcher stops, so that whatever it posts while stopping is already stale.
  ++generation_;
  if (watcher_) watcher_->stop();
  watcher_.reset();
  identity_.reset();
  listings_->publish(nullptr);
}

void ScreenshotMonitor::report(WatchError error) {
  Dispatch::assertOn(*queue_);
  // Compares only the error value, while the log check in reconcile() compares the whole text, so
  // a new description can be logged without a second report.
  if (lastError_ == error) return;
  lastError_ = error;
  onError_(error);
}

// The generation is compared when the posted call runs, not when it is posted, so a call queued
// just before a replacement is dropped too.
template <typename Handle>
auto ScreenshotMonitor::forwardedFrom(std::int64_t madeAt, Handle handle) {
  return Dispatch::bindPost(queue_, weak_from_this(),
                            [madeAt, handle](ScreenshotMonitor& monitor, const auto&... arguments) {
                              // stop() raises the generation too, so a match also means that the
                              // monitor is running.
                              if (monitor.generation_ == madeAt) handle(monitor, arguments...);
                            });
}

std::shared_ptr<ScreenshotWatcher> ScreenshotMonitor::makeWatcher(const std::filesystem::path& folder) {
  Dispatch::assertOn(*queue_);
  const std::int64_t madeAt = generation_;
  return ScreenshotWatcher::make(
      folder, pasteboard_, captureCutoff_,
      forwardedFrom(madeAt,
                    [](ScreenshotMonitor& monitor, const ScreenshotCapture& capture) {
                      // No later watcher copies this file or an older one again.
                      monitor.captureCutoff_ = capture.capturedAt();
                      monitor.onCapture_(capture);
                    }),
      forwardedFrom(madeAt, [](ScreenshotMonitor& monitor) { monitor.onDirectoryChange_(); }),
      forwardedFrom(madeAt, [](ScreenshotMonitor& monitor, WatchError error) { monitor.report(error); }),
      forwardedFrom(madeAt,
                    [](ScreenshotMonitor& monitor) {
                      // Leaves watcher_ empty, so the next reconcile pass starts a new watcher
                      // even though path and identity are unchanged.
                      monitor.replaceWatcher();
                      monitor.report(WatchError::watchError);
                    }),
      queue_->clock(), listings_);
}

}  // namespace pelago
