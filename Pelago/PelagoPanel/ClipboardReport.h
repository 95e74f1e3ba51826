// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The description of the clipboard's image that the menu's clipboard line shows, worked out off the
// GUI thread: reading another program's clipboard may take as long as that program wants (or for
// ever, when it is stopped), and its data may be huge.
//
// Reading another program's clipboard can also disturb it: some owners serve one requestor at a
// time, so a read of ours can cut off a paste the user started. So another owner's content is read
// only when the menu is about to show it, once per change of the clipboard; our own content (the
// pasteboard's ownsContent()) is described at each change, since that asks nobody.
//
// - GUI thread: make(), start(), menuWillOpen(), menuDidClose(), description() and destruction.
//   description() answers at once with the last description that arrived ("None" until the first
//   one does).
// - A description is worked out by PelagoMenuMetricsView::clipboardDescription() on the serial
//   queue "Pelago.clipboardReport": one read in flight, one more requested, and a generation number
//   (one per change of the clipboard's content) that drops what a read begun before the latest
//   change found. A new description is handed to onChange.
// - The work holds the report weakly and the pasteboard strongly; destruction does not wait for a
//   read in hand (the pasteboard's beginShutdown() ends it on the termination path).
#include "PelagoCore/Platform/Clipboard/Pasteboard.h"

#include "Dispatch/Coalesce.h"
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

  // Observes the clipboard, and describes its content now when it is ours. Once.
  void start();
  // The menu is about to show the line: the content is described unless its description is known
  // or on its way. Until menuDidClose(), every change of the content is described as it comes.
  void menuWillOpen();
  void menuDidClose();
  const QString& description() const { return description_; }

 private:
  ClipboardReport(std::shared_ptr<Pasteboard> pasteboard, std::function<void()> onChange);
  void contentChanged();
  void refresh();
  // Starts one read on the queue (run by reads_).
  void read();
  void readDidFinish(std::int64_t generation, QString description);

  std::shared_ptr<Pasteboard> pasteboard_;
  std::function<void()> onChange_;
  std::shared_ptr<Dispatch::SerialQueue> queue_;
  QString description_;
  // The reads: one in flight, one more requested, and the generation of the content (one more at
  // each change).
  Dispatch::Coalesce reads_{[this] { read(); }};
  std::int64_t readGeneration_ = -1;  // of the content the latest read began with
  bool shown_ = false;
};

}  // namespace pelago
