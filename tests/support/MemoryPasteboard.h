// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A clipboard in memory, for tests: it keeps every item written since the last clear, in order,
// and can be told to refuse writes. Thread-safe; any thread may use it. The content-changed observer
// is posted to Dispatch::MainQueue after every clear and every accepted write, so it runs when the
// test drains the main queue.
#include "PelagoCore/Platform/Clipboard/Pasteboard.h"

#include <mutex>
#include <vector>

namespace pelago {

class MemoryPasteboard : public Pasteboard {
 public:
  using Item = std::vector<PasteboardRepresentation>;

  void clearContents() override;
  bool writeItem(const Item& representations) override;
  // From the first item that has the type; answers at once.
  std::optional<PasteboardPeek> peek(const QString& type, qsizetype headBytes, std::chrono::milliseconds timeout) override;
  // Everything on it was written through it: true while it holds an item.
  bool ownsContent() const override;
  void setOnContentChanged(std::function<void()> onChange) override;

  // The whole data of the first item that has the type, or none.
  std::optional<QByteArray> data(const QString& type) const;
  // The items on the clipboard now, oldest first.
  std::vector<Item> items() const;
  // While true, writeItem() leaves the clipboard as it is and returns false.
  void setRefusesWrites(bool refuses);

 private:
  // Posts the observer; called with mutex_ held.
  void contentChanged();

  mutable std::mutex mutex_;
  std::vector<Item> items_;
  bool refusesWrites_ = false;
  std::function<void()> onContentChanged_;
};

}  // namespace pelago
