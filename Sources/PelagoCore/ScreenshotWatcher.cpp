#include "PelagoCore/ScreenshotWatcher.h"

#include "Dispatch/Post.h"
#include "Dispatch/ThreadChecks.h"
#include "PelagoCore/Error.h"
#include "PelagoCore/Log.h"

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
                                                           std::shared_ptr<Dispatch::Clock> clock) {
  return std::shared_ptr<ScreenshotWatcher>(new ScreenshotWatcher(
      std::move(directory), std::move(pasteboard), startedAt.value_or(coarseNow()), std::move(onCapture),
      std::move(onDirectoryChange), std::move(onError), std::move(onInvalidated), std::move(clock)));
}

namespace {

ScreenshotWatcher::Notification orNothing(ScreenshotWatcher::Notification notification) {
  return notification ? std::move(notification) : [] {};
}

}  // namespace

ScreenshotWatcher::ScreenshotWatcher(std::filesystem::path directory, std::shared_ptr<Pasteboard> pasteboard,
                                     Timestamp startedAt, CaptureHandler onCapture, Notification onDirectoryChange,
                                     ErrorHandler onError, Notification onInvalidated,
                                     std::shared_ptr<Dispatch::Clock> clock)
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
      scanDebounce_(std::chrono::duration_cast<Dispatch::Debounce::Duration>(scanCeiling)) {}

ScreenshotWatcher::~ScreenshotWatcher() { Dispatch::releaseSoon(copyQueue_); }

void ScreenshotWatcher::start() {
  auto closed = std::make_shared<std::binary_semaphore>(0);
  std::unique_ptr<Dispatch::DirectorySource> source;
  try {
    source = std::make_unique<Dispatch::DirectorySource>(
        queue_, directory_,
        Dispatch::bindWeak(weak_from_this(),
                           [](ScreenshotWatcher& watcher, Dispatch::DirectoryEvents events) { watcher.handleEvents(events); }),
        // Holds the semaphore, not the watcher: stop() waits for this even when the watcher is about
        // to go.
        [closed] { closed->release(); });
  } catch (const std::system_error& failure) {
    const Error error = Error::posix(failure.code().value(), directory_.string());
    logLine("Error watching " + directory_.string() + ": " + error.description());
    throw error;
  }
  queue_->sync([&] {
    closed_ = std::move(closed);
    source_ = std::move(source);
    running_ = true;
    source_->resume();
    scheduleScan();
  });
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
  });
  // An item prepared for a copy that will not come is not kept.
  dropPrepared(std::nullopt);
  // The cancel handler runs on the queue, which this wait has left free.
  if (closed) closed->acquire();
}

void ScreenshotWatcher::handleEvents(Dispatch::DirectoryEvents events) {
  Dispatch::assertOn(*queue_);
  if (!running_) return;
  const bool folderGone = events.contains(DirectoryEvent::rename) || events.contains(DirectoryEvent::remove) ||
                          events.contains(DirectoryEvent::revoke);
  if (!folderGone) {
    scheduleScan();
    requestLookAhead();
    onDirectoryChange_();
    return;
  }
  // The source stays until stop(); its further events find running_ false.
  running_ = false;
  if (pending_) pending_->cancel();
  onInvalidated_();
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
