// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/ScreenshotWatcher.h"

#include "Dispatch/Post.h"
#include "Dispatch/ThreadChecks.h"
#include "PelagoCore/Error.h"
#include "PelagoCore/Log.h"
#include "PelagoCore/Recognition.h"

#include <algorithm>

#include <system_error>

namespace pelago {

using Dispatch::DirectoryEvent;

namespace {

// However busy the folder, a scan runs no later than this after the first event it serves.
constexpr Dispatch::SerialQueue::Seconds scanCeiling{0.5};
// Look-aheads at folder events begin at least this far apart.
constexpr std::chrono::milliseconds lookAheadSpacing{50};

}  // namespace

std::shared_ptr<ScreenshotWatcher> ScreenshotWatcher::make(std::filesystem::path directory,
                                                           std::shared_ptr<Pasteboard> pasteboard,
                                                           std::optional<Timestamp> startedAt, CaptureHandler onCapture,
                                                           Notification onDirectoryChange, ErrorHandler onError,
                                                           Notification onInvalidated,
                                                           std::shared_ptr<Dispatch::Clock> clock,
                                                           std::shared_ptr<FolderListingFeed> listings) {
  return std::shared_ptr<ScreenshotWatcher>(new ScreenshotWatcher(
      std::move(directory), std::move(pasteboard), startedAt.value_or(coarseNow()), std::move(onCapture),
      std::move(onDirectoryChange), std::move(onError), std::move(onInvalidated), std::move(clock),
      std::move(listings)));
}

namespace {

ScreenshotWatcher::Notification orNothing(ScreenshotWatcher::Notification notification) {
  return notification ? std::move(notification) : [] {};
}

}  // namespace

ScreenshotWatcher::ScreenshotWatcher(std::filesystem::path directory, std::shared_ptr<Pasteboard> pasteboard,
                                     Timestamp startedAt, CaptureHandler onCapture, Notification onDirectoryChange,
                                     ErrorHandler onError, Notification onInvalidated,
                                     std::shared_ptr<Dispatch::Clock> clock,
                                     std::shared_ptr<FolderListingFeed> listings)
    : directory_(std::move(directory)),
      startedAt_(startedAt),
      queue_(std::make_shared<Dispatch::SerialQueue>("Pelago.watcher", Dispatch::QualityOfService::standard,
                                                     std::move(clock))),
      onCapture_(std::move(onCapture)),
      onDirectoryChange_(orNothing(std::move(onDirectoryChange))),
      onError_(std::move(onError)),
      onInvalidated_(orNothing(std::move(onInvalidated))),
      pasteboard_(std::move(pasteboard)),
      copyQueue_(std::make_shared<Dispatch::SerialQueue>("Pelago.copy", Dispatch::QualityOfService::standard,
                                                         queue_->clock())),
      preparations_(copyQueue_,
                    [work = copyWork_, stopped = stopped_,
                     queue = std::weak_ptr(copyQueue_)](const std::filesystem::path& url) {
                      // Runs on the queue, which lives while it does.
                      if (const auto copyQueue = queue.lock()) work->prepare(url, stopped, *copyQueue);
                    }),
      listings_(std::move(listings)),
      model_(directory_),
      scanDebounce_(std::chrono::duration_cast<Dispatch::Debounce::Duration>(scanCeiling)) {}

ScreenshotWatcher::~ScreenshotWatcher() { Dispatch::releaseSoon(copyQueue_); }

void ScreenshotWatcher::start() {
  auto closed = std::make_shared<std::binary_semaphore>(0);
  std::unique_ptr<Dispatch::DirectorySource> source;
  try {
    source = std::make_unique<Dispatch::DirectorySource>(
        queue_, directory_,
        Dispatch::DirectorySource::ChangeHandler(Dispatch::bindWeak(
            weak_from_this(), [](ScreenshotWatcher& watcher, const Dispatch::DirectoryChanges& changes) {
              watcher.handleChanges(changes);
            })),
        // Holds the semaphore, not the watcher: stop() waits for this even when the watcher is about
        // to go.
        [closed] { closed->release(); });
  } catch (const std::system_error& failure) {
    throw Error::posix(failure.code().value(), directory_.string());
  }
  queue_->sync([&] {
    closed_ = std::move(closed);
    source_ = std::move(source);
    running_ = true;
    // Readers learn that a listing is on its way, rather than list the folder a second time.
    if (listings_) {
      FolderListing coming;
      coming.folder = directory_;
      coming.complete = false;
      listings_->publish(std::make_shared<const FolderListing>(std::move(coming)));
    }
    wallLeadAtStart_ = smallestWallLead_ = queue_->wallNow().time_since_epoch() - queue_->now().time_since_epoch();
    source_->resume();
    scheduleScan();
  });
  // The first listing, once start() has returned: events that arrive meanwhile are read again after
  // it. A failure is left to the first scan, which reports it.
  queue_->async(Dispatch::bindWeak(weak_from_this(), [](ScreenshotWatcher& watcher) {
    try {
      watcher.refreshModel();
    } catch (const std::exception&) {
    }
  }));
}

void ScreenshotWatcher::stop() {
  stopped_->store(true);
  std::shared_ptr<std::binary_semaphore> closed;
  queue_->sync([&] {
    running_ = false;
    if (pending_) {
      pending_->cancel();
      pending_ = nullptr;
    }
    if (source_) {
      source_->cancel();
      source_ = nullptr;
    }
    closed = std::move(closed_);
    closed_ = nullptr;
    model_.close();
    modelStale_ = true;
  });
  // An item prepared for a copy that will not come is not kept.
  dropPrepared(std::nullopt);
  // The cancel handler runs on the queue, which this wait has left free.
  if (closed) closed->acquire();
}

void ScreenshotWatcher::handleChanges(const Dispatch::DirectoryChanges& changes) {
  Dispatch::assertOn(*queue_);
  if (!running_) return;
  const Dispatch::DirectoryEvents events = changes.events;
  const bool folderGone = events.contains(DirectoryEvent::rename) || events.contains(DirectoryEvent::remove) ||
                          events.contains(DirectoryEvent::revoke);
  if (!folderGone) {
    // Only a change to an image file can bring a new screenshot to prepare.
    const bool imageChanged =
        changes.folderChanged || std::ranges::any_of(changes.names, [](const std::string& name) {
          return hasImageExtension(name);
        });
    if (changes.folderChanged) {
      modelStale_ = true;
    } else if (model_.update(changes.names)) {
      publishListing();
    }
    scheduleScan();
    if (imageChanged) requestLookAhead();
    onDirectoryChange_();
    return;
  }
  // The source stays until stop(); its further events find running_ false.
  running_ = false;
  if (pending_) pending_->cancel();
  onInvalidated_();
}

bool ScreenshotWatcher::refreshModel() {
  Dispatch::assertOn(*queue_);
  if (!modelStale_ && model_.loaded()) return true;
  try {
    // stop() waits for this queue: a listing of a large folder gives up once it is asked to stop.
    if (!model_.reload(stopped_.get())) return false;
  } catch (...) {
    publishListing();  // nothing: the menu lists the folder itself and learns why it cannot
    throw;
  }
  modelStale_ = false;
  publishListing();
  return true;
}

void ScreenshotWatcher::publishListing() {
  Dispatch::assertOn(*queue_);
  if (!listings_ || !running_) return;
  // A model that could not read the folder publishes nothing rather than an empty folder.
  listings_->publish(model_.loaded() ? std::make_shared<const FolderListing>(model_.listing()) : nullptr);
}

std::chrono::nanoseconds ScreenshotWatcher::wallClockStepBack() {
  Dispatch::assertOn(*queue_);
  // Steps smaller than this are the coarse clocks' jitter, not a correction.
  constexpr std::chrono::seconds smallestStep{1};
  const std::chrono::nanoseconds lead = queue_->wallNow().time_since_epoch() - queue_->now().time_since_epoch();
  smallestWallLead_ = std::min(smallestWallLead_, lead);
  const std::chrono::nanoseconds stepBack = wallLeadAtStart_ - smallestWallLead_;
  return stepBack >= smallestStep ? stepBack : std::chrono::nanoseconds::zero();
}

void ScreenshotWatcher::requestLookAhead() {
  Dispatch::assertOn(*queue_);
  if (lookAheadQueued_) return;
  lookAheadQueued_ = true;
  auto look = Dispatch::bindWeak(weak_from_this(), [](ScreenshotWatcher& watcher) { watcher.lookAhead(); });
  if (lastLookAhead_ && queue_->now() < *lastLookAhead_ + lookAheadSpacing) {
    queue_->at(*lastLookAhead_ + lookAheadSpacing, std::move(look));
  } else {
    queue_->async(std::move(look));
  }
}

void ScreenshotWatcher::scheduleScan(double after) {
  Dispatch::assertOn(*queue_);
  if (pending_) pending_->cancel();
  const auto wait = scanDebounce_.waitFor(
      std::chrono::duration_cast<Dispatch::Debounce::Duration>(Dispatch::SerialQueue::Seconds(after)),
      queue_->now());
  pending_ =
      queue_->after(wait, Dispatch::bindWeak(weak_from_this(), [](ScreenshotWatcher& watcher) { watcher.scan(); }));
}

}  // namespace pelago
