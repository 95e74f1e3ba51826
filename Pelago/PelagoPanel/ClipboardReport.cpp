// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoPanel/ClipboardReport.h"

#include "Dispatch/Post.h"
#include "Dispatch/ThreadChecks.h"
#include "PelagoPanel/PelagoMenuMetricsView.h"

namespace pelago {

// Keeps a text about the clipboard's image up to date without blocking the GUI thread. A change of
// the content raises the generation in reads_, and refresh() asks reads_ for a read; read() then
// runs the work on the queue, and readDidFinish() takes the result back on the GUI thread. start()
// must follow make(), because the callbacks need the weak pointer that only a shared owner
// provides.
std::shared_ptr<ClipboardReport> ClipboardReport::make(std::shared_ptr<Pasteboard> pasteboard,
                                                       std::function<void()> onChange) {
  Dispatch::assertOnMain();
  return std::shared_ptr<ClipboardReport>(new ClipboardReport(std::move(pasteboard), std::move(onChange)));
}

ClipboardReport::ClipboardReport(std::shared_ptr<Pasteboard> pasteboard, std::function<void()> onChange)
    : pasteboard_(std::move(pasteboard)),
      onChange_(std::move(onChange)),
      queue_(std::make_shared<Dispatch::SerialQueue>("Pelago.clipboardReport", Dispatch::QualityOfService::utility)),
      description_(PelagoMenuMetricsView::tr("None")) {}

ClipboardReport::~ClipboardReport() {
  Dispatch::assertOnMain();
  Dispatch::releaseSoon(queue_);
}

void ClipboardReport::start() {
  Dispatch::assertOnMain();
  pasteboard_->setOnContentChanged(
      Dispatch::bindWeak(weak_from_this(), [](ClipboardReport& report) { report.contentChanged(); }));
  if (pasteboard_->ownsContent()) refresh();
}

void ClipboardReport::menuWillOpen() {
  Dispatch::assertOnMain();
  shown_ = true;
  // Equal generations mean that a read for this very content has begun or is done, so opening the
  // menu again asks the other program nothing.
  if (readGeneration_ != reads_.generation()) refresh();
}

void ClipboardReport::menuDidClose() {
  Dispatch::assertOnMain();
  shown_ = false;
}

void ClipboardReport::contentChanged() {
  Dispatch::assertOnMain();
  // Comes before refresh(), so that the new read starts with the new generation and one in flight
  // counts as outdated.
  reads_.invalidate();
  if (shown_ || pasteboard_->ownsContent()) refresh();
}

void ClipboardReport::refresh() {
  Dispatch::assertOnMain();
  reads_.request();
}

void ClipboardReport::read() {
  Dispatch::assertOnMain();
  readGeneration_ = reads_.generation();
  // The task captures the pasteboard alone and never touches the report, which may be destroyed
  // while the task runs.
  Dispatch::postTaskAndReply(
      *queue_, weak_from_this(),
      [pasteboard = pasteboard_] { return PelagoMenuMetricsView::clipboardDescription(*pasteboard); },
      [generation = readGeneration_](ClipboardReport& report, QString description) {
        report.readDidFinish(generation, std::move(description));
      });
}

void ClipboardReport::readDidFinish(std::int64_t generation, QString description) {
  Dispatch::assertOnMain();
  // A read begun at generation 4 that ends after a change to 5 fails isCurrent(4), and the old
  // text stays until the next read delivers.
  if (reads_.isCurrent(generation) && description != description_) {
    // Stored before the callback, so that an onChange_ which calls description() gets the new
    // text.
    description_ = std::move(description);
    if (onChange_) onChange_();
  }
  // A request made while the read ran stands only while the content it was made for is not
  // described yet.
  if (readGeneration_ == reads_.generation()) reads_.withdraw();
  // Last, after the withdrawal above: it ends the read in flight, and a request still standing may
  // then get its turn.
  reads_.finished();
}

}  // namespace pelago
