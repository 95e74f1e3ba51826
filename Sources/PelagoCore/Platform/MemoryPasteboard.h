#pragma once
// A clipboard in memory, for tests: it keeps every item written since the last clear, in order,
// and can be told to refuse writes. Thread-safe; any thread may use it.
#include "PelagoCore/Platform/Pasteboard.h"

#include <mutex>
#include <vector>

namespace pelago {

class MemoryPasteboard : public Pasteboard {
 public:
  using Item = std::vector<PasteboardRepresentation>;

  void clearContents() override;
  bool writeItem(const Item& representations) override;
  // The data of the first item that has the type.
  std::optional<QByteArray> data(const QString& type) override;

  // The items on the clipboard now, oldest first.
  std::vector<Item> items() const;
  // While true, writeItem() leaves the clipboard as it is and returns false.
  void setRefusesWrites(bool refuses);

 private:
  mutable std::mutex mutex_;
  std::vector<Item> items_;
  bool refusesWrites_ = false;
};

}  // namespace pelago
