/*
 * One mutex is held for the whole of each method, and reads return copies, so no caller keeps a
 * reference into the stored items.
 */
#include "PelagoCore/Platform/MemoryPasteboard.h"

#include <algorithm>

namespace pelago {

void MemoryPasteboard::clearContents() {
  std::lock_guard lock(mutex_);
  // The refusal flag survives a clear; only setRefusesWrites() changes it.
  items_.clear();
}

bool MemoryPasteboard::writeItem(const Item& representations) {
  std::lock_guard lock(mutex_);
  if (refusesWrites_) return false;
  // Appends, so after two PNG writes without a clear, data() still answers with the older one.
  items_.push_back(representations);
  return true;
}

std::optional<QByteArray> MemoryPasteboard::data(const QString& type) {
  std::lock_guard lock(mutex_);
  for (const Item& item : items_) {
    const auto found = std::find_if(item.begin(), item.end(),
                                    [&type](const PasteboardRepresentation& representation) { return representation.type == type; });
    if (found != item.end()) return found->data;
  }
  return std::nullopt;
}

std::vector<MemoryPasteboard::Item> MemoryPasteboard::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

void MemoryPasteboard::setRefusesWrites(bool refuses) {
  std::lock_guard lock(mutex_);
  refusesWrites_ = refuses;
}

}  // namespace pelago
