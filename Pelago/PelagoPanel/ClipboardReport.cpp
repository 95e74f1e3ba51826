#include "PelagoPanel/ClipboardReport.h"

#include "Dispatch/MainQueue.h"
#include "PelagoPanel/PelagoMenuMetricsView.h"

namespace pelago {

std::shared_ptr<ClipboardReport> ClipboardReport::make(std::shared_ptr<Pasteboard> pasteboard,
                                                       std::function<void()> onChange) {
  return std::shared_ptr<ClipboardReport>(new ClipboardReport(std::move(pasteboard), std::move(onChange)));
}

ClipboardReport::ClipboardReport(std::shared_ptr<Pasteboard> pasteboard, std::function<void()> onChange)
    : pasteboard_(std::move(pasteboard)),
      onChange_(std::move(onChange)),
      queue_(std::make_shared<Dispatch::SerialQueue>("Pelago.clipboardReport", Dispatch::QualityOfService::utility)),
      description_(QStringLiteral("None")) {}

ClipboardReport::~ClipboardReport() { Dispatch::releaseWithoutJoining(queue_); }

void ClipboardReport::start() {
  pasteboard_->setOnContentChanged([weak = weak_from_this()] {
    if (const auto report = weak.lock()) report->refresh();
  });
  refresh();
}

void ClipboardReport::refresh() {
  ++generation_;
  if (readInFlight_) {
    readRequested_ = true;
    return;
  }
  readInFlight_ = true;
  queue_->async([pasteboard = pasteboard_, generation = generation_, weak = weak_from_this()] {
    if (weak.expired()) return;
    QString description = PelagoMenuMetricsView::clipboardDescription(*pasteboard);
    Dispatch::MainQueue::post(weak, [generation, description = std::move(description)](ClipboardReport& report) mutable {
      report.readDidFinish(generation, std::move(description));
    });
  });
}

void ClipboardReport::readDidFinish(std::int64_t generation, QString description) {
  readInFlight_ = false;
  if (generation == generation_ && description != description_) {
    description_ = std::move(description);
    if (onChange_) onChange_();
  }
  if (readRequested_) {
    readRequested_ = false;
    refresh();
  }
}

}  // namespace pelago
