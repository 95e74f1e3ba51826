#pragma once
// The description of the clipboard's image that the menu's clipboard line shows, kept up to date
// off the GUI thread: reading another program's clipboard may take as long as that program wants
// (or for ever, when it is stopped), and its data may be huge.
//
// - GUI thread: make(), start(), description() and destruction. description() answers at once with
//   the last description that arrived ("None" until the first one does).
// - Each change of the clipboard's content (the pasteboard's content-changed observer, which this
//   report takes) and start() ask for a new description, worked out by
//   PelagoMenuMetricsView::clipboardDescription() on the serial queue "Pelago.clipboardReport": one
//   in flight, one more requested. A description from a read begun before the latest change is
//   dropped (a generation number taken when the read began); a new one is handed to onChange.
// - The work holds the report weakly and the pasteboard strongly; destruction does not wait for a
//   read in hand (the pasteboard's beginShutdown() ends it on the termination path).
#include "PelagoCore/Platform/Clipboard/Pasteboard.h"

#include "Dispatch/SerialQueue.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace pelago {

class ClipboardReport : public std::enable_shared_from_this<ClipboardReport> {
 public:
  static std::shared_ptr<ClipboardReport> make(std::shared_ptr<Pasteboard> pasteboard, std::function<void()> onChange);
  ~ClipboardReport();
  ClipboardReport(const ClipboardReport&) = delete;
  ClipboardReport& operator=(const ClipboardReport&) = delete;

  // Observes the clipboard and asks for the first description. Once.
  void start();
  const QString& description() const { return description_; }

 private:
  ClipboardReport(std::shared_ptr<Pasteboard> pasteboard, std::function<void()> onChange);
  void refresh();
  void readDidFinish(std::int64_t generation, QString description);

  std::shared_ptr<Pasteboard> pasteboard_;
  std::function<void()> onChange_;
  std::shared_ptr<Dispatch::SerialQueue> queue_;
  QString description_;
  std::int64_t generation_ = 0;
  bool readInFlight_ = false;
  bool readRequested_ = false;
};

}  // namespace pelago
