// SPDX-License-Identifier: GPL-3.0-or-later
// The watcher's scan: which files are new screenshots, the delayed copy step, bounded retries and
// bounded bookkeeping. Everything here runs on the watcher's queue, so the bookkeeping needs no lock.
#include "PelagoCore/ScreenshotWatcher.h"

#include "Dispatch/Post.h"
#include "Dispatch/ThreadChecks.h"
#include "PelagoCore/ClipboardCopy.h"
#include "PelagoCore/Log.h"
#include "PelagoCore/Recognition.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace pelago {

namespace {

// A file still waiting for its marker is counted in at most this many scans.
constexpr int markerScanLimit = 10;
// A file that is not stable or fails to copy schedules a rescan while its count stays at or below this.
constexpr int rescanLimit = 9;
constexpr double copyDelay = 0.15;
constexpr double rescanDelay = 0.5;

// Decimal megabytes with exactly two decimals and "." as the decimal point whatever the locale.
std::string megabytes(std::int64_t bytes) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, static_cast<double>(bytes) / 1'000'000.0,
                                    std::chars_format::fixed, 2);
  return std::string(text, result.ptr);
}

bool diagnosticsEnabled() {
  // Read at every copy, so the setting can change while the program runs.
  const char* value = std::getenv("PELAGO_DIAGNOSTICS");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

void ScreenshotWatcher::scan() {
  Dispatch::assertOn(*queue_);
  if (!running_) return;
  scanDebounce_.served();
  try {
    if (!refreshModel()) return;  // stopping
  } catch (const std::exception& error) {
    logLine("Error scanning " + directory_.string() + ": " + error.what());
    onError_(watchErrorFrom(error));
    onInvalidated_();
    return;
  }
  const std::chrono::nanoseconds stepBack = wallClockStepBack();

  bool needsRetry = false;
  std::vector<Candidate> candidates;
  for (const auto& [entry, firstListed] : freshEntries(stepBack)) {
    if (auto candidate = consider(entry, firstListed, stepBack, needsRetry)) candidates.push_back(std::move(*candidate));
  }
  pruneBookkeeping();

  if (!candidates.empty()) {
    const Candidate newest = newestOf(candidates);
    const bool othersWaiting = std::ranges::any_of(candidates, [&](const Candidate& other) {
      return other.url != newest.url && !retriesSpent(other.url);
    });
    // The copy step is not cancellable: stop() leaves it to find running_ false.
    queue_->after(Dispatch::SerialQueue::Seconds(copyDelay),
                  Dispatch::bindWeak(weak_from_this(), [newest, othersWaiting](ScreenshotWatcher& watcher) {
                    watcher.copy(newest, othersWaiting);
                  }));
    // Usually prepared since the folder event already; else reading and decoding overlap the wait.
    prepare(newest.url);
  } else {
    dropPrepared(std::nullopt);
    if (needsRetry) scheduleScan(rescanDelay);
  }
  if (scanObserver_) scanObserver_();
}

std::vector<std::pair<FileEntry, bool>> ScreenshotWatcher::freshEntries(std::chrono::nanoseconds stepBack) const {
  Dispatch::assertOn(*queue_);
  std::vector<std::string> names;
  std::vector<bool> firstListed;
  for (const auto& [name, entry] : model_.entries()) {
    if (!mayBeNew(name, entry, stepBack)) continue;
    names.push_back(name);
    firstListed.push_back(entry.is(FolderModel::Entry::firstListing));
  }
  // Their sizes may have changed without an event (written through another link, or still open).
  std::vector<FileEntry> values = model_.readAfresh(names);
  std::vector<std::pair<FileEntry, bool>> fresh;
  for (std::size_t i = 0; i < values.size(); ++i) fresh.emplace_back(std::move(values[i]), firstListed[i]);
  return fresh;
}

bool ScreenshotWatcher::mayBeNew(const std::string&, const FolderModel::Entry& entry,
                                 std::chrono::nanoseconds stepBack) const {
  using Entry = FolderModel::Entry;
  if (!entry.is(Entry::image)) return false;
  // An entry unreadable at its last event may be readable now; its type and birth time do not
  // change without an event.
  if (!entry.is(Entry::readable)) return true;
  if (!entry.is(Entry::regular) || !entry.is(Entry::hasCreated)) return false;
  const Timestamp cutoff = entry.is(Entry::firstListing) ? startedAt_ : startedAt_ - stepBack;
  return entry.created >= cutoff && entry.created > ignoreThrough_;
}

void ScreenshotWatcher::lookAhead() {
  Dispatch::assertOn(*queue_);
  lookAheadQueued_ = false;
  if (!running_) return;
  lastLookAhead_ = queue_->now();
  try {
    if (!refreshModel()) return;  // stopping
  } catch (const std::exception&) {
    return;  // the scan reports it
  }
  const std::chrono::nanoseconds stepBack = wallClockStepBack();
  // The candidates the scan will find, without its bookkeeping.
  std::vector<Candidate> candidates;
  for (const auto& [entry, firstListed] : freshEntries(stepBack)) {
    const std::optional<Timestamp> createdAt = newImageDate(entry, firstListed, stepBack);
    if (createdAt && isScreenshot(entry.url)) candidates.push_back(Candidate{entry.url, *createdAt, *entry.size});
  }
  if (!candidates.empty()) prepare(newestOf(candidates).url);
}

const ScreenshotWatcher::Candidate& ScreenshotWatcher::newestOf(const std::vector<Candidate>& candidates) const {
  // Only the newest is copied now (the first of equal dates in listing order); the others are left
  // to later scans. A file whose retries are spent comes last, so that a damaged newest file never
  // keeps an older good one off the clipboard.
  const auto waitingLonger = [this](const Candidate& a, const Candidate& b) {
    const bool aSpent = retriesSpent(a.url);
    const bool bSpent = retriesSpent(b.url);
    return aSpent != bSpent ? aSpent : a.createdAt < b.createdAt;
  };
  return *std::ranges::max_element(candidates, waitingLonger);
}

void ScreenshotWatcher::prepare(const std::filesystem::path& url) {
  Dispatch::assertOn(*queue_);
  preparations_.submit(url);
}

void ScreenshotWatcher::CopyWork::prepare(const std::filesystem::path& url,
                                          const std::shared_ptr<const std::atomic<bool>>& stopped,
                                          Dispatch::SerialQueue& queue) {
  if (stopped->load()) {
    drop(std::nullopt);
    return;
  }
  if (prepared && holdsFor(*prepared, url)) return;
  if (putOff && putOff->url == url) return;
  // The item in hand goes first: one in memory at a time.
  drop(std::nullopt);
  if (const std::chrono::nanoseconds delay = preparationDelay(url); delay > std::chrono::nanoseconds::zero()) {
    auto job = queue.after(std::chrono::duration_cast<Dispatch::SerialQueue::Seconds>(delay),
                           [work = shared_from_this(), url, stopped] {
                             work->putOff.reset();
                             work->prepareNow(url, *stopped);
                           });
    putOff = PutOff{url, std::move(job), CopyUnderWay(url)};
    return;
  }
  prepareNow(url, *stopped);
}

void ScreenshotWatcher::CopyWork::prepareNow(const std::filesystem::path& url, const std::atomic<bool>& stopped) {
  if (stopped.load()) return;
  try {
    prepared = prepareCopy(url);
  } catch (const std::exception&) {
    // The copy step reads the file afresh and reports what fails.
  }
  if (stopped.load()) prepared.reset();
}

std::optional<PreparedCopy> ScreenshotWatcher::CopyWork::take(const std::filesystem::path& url) {
  std::optional<PreparedCopy> taken;
  if (prepared && prepared->file.url == url) taken = std::exchange(prepared, std::nullopt);
  drop(url);
  return taken;
}

void ScreenshotWatcher::CopyWork::drop(const std::optional<std::filesystem::path>& url) {
  if (prepared && (!url || prepared->file.url == *url)) prepared.reset();
  if (putOff && (!url || putOff->url == *url)) {
    putOff->job->cancel();
    putOff.reset();
  }
}

void ScreenshotWatcher::dropPrepared(std::optional<std::filesystem::path> url) {
  copyQueue_->async([work = copyWork_, url = std::move(url)] { work->drop(url); });
}

std::optional<Timestamp> ScreenshotWatcher::newImageDate(const FileEntry& entry, bool firstListed,
                                                         std::chrono::nanoseconds stepBack) const {
  if (!hasImageExtension(entry.url) || processed_.contains(entry.url) || copying_.contains(entry.url)) {
    return std::nullopt;
  }
  if (!entry.valuesReadable || !entry.isRegularFile || !entry.creationDate) return std::nullopt;
  const Timestamp createdAt = *entry.creationDate;
  // What was there at the start is judged by the cut-off itself; what came since, also against the
  // cut-off moved back by a step of the wall clock.
  const Timestamp cutoff = firstListed ? startedAt_ : startedAt_ - stepBack;
  if (createdAt < cutoff || createdAt <= ignoreThrough_) return std::nullopt;
  if (!entry.size || *entry.size <= 0) return std::nullopt;
  return createdAt;
}

std::optional<ScreenshotWatcher::Candidate> ScreenshotWatcher::consider(const FileEntry& entry, bool firstListed,
                                                                         std::chrono::nanoseconds stepBack,
                                                                         bool& needsRetry) {
  Dispatch::assertOn(*queue_);
  const std::optional<Timestamp> created = newImageDate(entry, firstListed, stepBack);
  if (!created) return std::nullopt;
  const Timestamp createdAt = *created;
  createdDates_[entry.url] = createdAt;
  if (isScreenshot(entry.url)) return Candidate{entry.url, createdAt, *entry.size};

  // Not marked yet: screenshot tools often set the marker after writing the file.
  int& count = retries_[entry.url];
  if (count < markerScanLimit) {
    ++count;
    needsRetry = true;
  }
  return std::nullopt;
}

bool ScreenshotWatcher::retriesSpent(const std::filesystem::path& url) const {
  const auto counted = retries_.find(url);
  return counted != retries_.end() && counted->second > rescanLimit;
}

void ScreenshotWatcher::copy(const Candidate& candidate, bool othersWaiting) {
  Dispatch::assertOn(*queue_);
  const std::filesystem::path& url = candidate.url;
  // Every copy step takes the item prepared for its file, so that it never outlives the step.
  if (!running_ || processed_.contains(url) || copying_.contains(url) || candidate.createdAt <= ignoreThrough_) {
    dropPrepared(url);
    return;
  }
  if (fileSize(url) != candidate.size) {
    // Still being written, gone, or unreadable.
    dropPrepared(url);
    retry(url, othersWaiting);
    return;
  }

  copying_.insert(url);
  // The bytes copied, or none when the copy failed.
  auto copyOnCopyQueue = [work = copyWork_, stopped = stopped_, pasteboard = pasteboard_,
                          url]() -> std::optional<std::int64_t> {
    const std::optional<PreparedCopy> prepared = work->take(url);
    if (stopped->load()) return std::nullopt;
    const CopyUnderWay underWay(url);
    // Logged here, where it happened, even when the watcher stops meanwhile: the clipboard holds
    // what a "Copied:" line says.
    const std::string name = url.filename().string();
    try {
      // The copy's file bytes and image data live only for this call.
      const std::int64_t byteCount =
          prepared ? copyToPasteboard(url, *pasteboard, *prepared) : copyToPasteboard(url, *pasteboard);
      logLine("Copied: " + name + " \u2014 " + megabytes(byteCount) + " MB");
      return byteCount;
    } catch (const std::exception& error) {
      logLine("Error copying " + name + ": " + error.what());
      return std::nullopt;
    }
  };
  Dispatch::postTaskAndReply(
      *copyQueue_, weak_from_this(), std::move(copyOnCopyQueue),
      // A watcher that has begun to stop takes no outcome: a copy under way then is not reported.
      [stopped = stopped_, url, othersWaiting](ScreenshotWatcher& watcher, std::optional<std::int64_t> byteCount) {
        if (!stopped->load()) watcher.finishCopy(url, byteCount, othersWaiting);
      },
      queue_);
}

void ScreenshotWatcher::finishCopy(const std::filesystem::path& url, std::optional<std::int64_t> byteCount,
                                   bool othersWaiting) {
  Dispatch::assertOn(*queue_);
  copying_.erase(url);
  if (!running_) return;
  if (!byteCount) {
    retry(url, othersWaiting);
    return;
  }

  processed_.insert(url);
  retries_.erase(url);
  onCapture_(ScreenshotCapture(url, *byteCount, coarseNow()));
  if (diagnosticsEnabled()) {
    logLine("Watcher state: processed=" + std::to_string(processed_.size()) + " retries=" +
            std::to_string(retries_.size()) + " tracked=" + std::to_string(createdDates_.size()));
  }
}

void ScreenshotWatcher::retry(const std::filesystem::path& url, bool othersWaiting) {
  Dispatch::assertOn(*queue_);
  // The count keeps growing past the limit; the file can still be copied by a scan other events
  // cause. Once its own rescans are spent, the other candidates of its scan still get theirs.
  if (++retries_[url] <= rescanLimit || othersWaiting) scheduleScan(rescanDelay);
}

void ScreenshotWatcher::pruneBookkeeping() {
  Dispatch::assertOn(*queue_);
  std::erase_if(createdDates_,
                [&](const auto& tracked) { return !model_.contains(tracked.first.filename().string()); });

  if (createdDates_.size() > bookkeepingLimit) {
    std::vector<Timestamp> dates;
    dates.reserve(createdDates_.size());
    for (const auto& tracked : createdDates_) dates.push_back(tracked.second);
    // The newest date beyond the bookkeepingLimit newest becomes the cut-off; files that tie with it
    // go too.
    const auto cutoff = dates.begin() + static_cast<std::ptrdiff_t>(bookkeepingLimit);
    std::nth_element(dates.begin(), cutoff, dates.end(), std::greater<>());
    ignoreThrough_ = std::max(ignoreThrough_, *cutoff);
    std::erase_if(createdDates_, [&](const auto& tracked) { return tracked.second <= ignoreThrough_; });
  }

  std::erase_if(processed_, [&](const auto& url) { return !createdDates_.contains(url); });
  std::erase_if(retries_, [&](const auto& counted) { return !createdDates_.contains(counted.first); });
}

}  // namespace pelago
