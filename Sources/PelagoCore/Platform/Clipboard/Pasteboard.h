// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A clipboard that holds one item of ordered, typed representations.
//
// Types are MIME types: the file URL as "text/uri-list" (one file:// URI, CRLF-terminated), then
// "image/png", then "image/tiff". Implementations say on which threads they may be used; the rules
// below hold for every one of them.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace pelago {

namespace PasteboardType {
inline const QString fileURL = QStringLiteral("text/uri-list");
inline const QString png = QStringLiteral("image/png");
inline const QString tiff = QStringLiteral("image/tiff");
}  // namespace PasteboardType

struct PasteboardRepresentation {
  QString type;
  QByteArray data;
};

// What peek() learnt of one representation: its first bytes and its whole length.
struct PasteboardPeek {
  QByteArray head;
  std::int64_t length = 0;
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // Empties the clipboard.
  virtual void clearContents() = 0;
  // Puts one item made of `representations`, in their order, on the (cleared) clipboard; false when
  // the clipboard refuses it.
  virtual bool writeItem(const std::vector<PasteboardRepresentation>& representations) = 0;

  // Reads the data of `type` of the current content, keeping its first `headBytes` bytes and only
  // counting the rest; none when the content has no such type or its owner does not deliver all of
  // it within `timeout`. Any thread but the GUI thread; never waits for the GUI thread, so another
  // program's large or stalled data costs the calling thread alone, and no more than `headBytes` of
  // it is held at any time beyond the transfer's own buffers.
  virtual std::optional<PasteboardPeek> peek(const QString& type, qsizetype headBytes,
                                             std::chrono::milliseconds timeout) = 0;

  // Whether the content is the item this clipboard wrote last, so that reading it asks no other
  // program; false when this cannot be told. Any thread; it follows a change no later than the
  // content-changed observer hears of it.
  virtual bool ownsContent() const { return false; }

  // `onChange` is called on the GUI thread whenever the clipboard's content changes: another
  // program's write or one of ours. One observer; set it on the GUI thread (it replaces the one before).
  virtual void setOnContentChanged(std::function<void()> onChange) = 0;

  // Wakes every call waiting inside this clipboard and makes it and every later write fail. GUI
  // thread, on the termination path, before it stops anything a copy may be running on; no way back.
  // A no-op where nothing waits.
  virtual void beginShutdown() {}
};

}  // namespace pelago
