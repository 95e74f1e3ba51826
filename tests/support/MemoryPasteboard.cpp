// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemoryPasteboard.h"

#include "Dispatch/MainQueue.h"

#include <algorithm>

namespace pelago {

// Items live in a vector under one mutex, and readers get copies of what they ask for. A clear or
// an accepted write posts the observer to the main queue while the mutex is held; it is not called
// in place, so it can use this object when it runs.
void MemoryPasteboard::clearContents() {
  std::lock_guard lock(mutex_);
  items_.clear();
  contentChanged();
}

bool MemoryPasteboard::writeItem(const Item& representations) {
  std::lock_guard lock(mutex_);
  // A refused write leaves before the change and the post, so the observer hears nothing of it.
  if (refusesWrites_) return false;
  items_.push_back(representations);
  contentChanged();
  return true;
}

std::optional<PasteboardPeek> MemoryPasteboard::peek(const QString& type, qsizetype headBytes,
                                                     std::chrono::milliseconds) {
  // data() takes the mutex itself, so it must not be held here: it is not recursive.
  const std::optional<QByteArray> whole = data(type);
  if (!whole) return std::nullopt;
  // The size is that of the whole data: 10 bytes peeked with headBytes 4 give 4 bytes and size 10.
  return PasteboardPeek{whole->left(headBytes), whole->size()};
}

bool MemoryPasteboard::ownsContent() const {
  std::lock_guard lock(mutex_);
  return !items_.empty();
}

void MemoryPasteboard::setOnContentChanged(std::function<void()> onChange) {
  std::lock_guard lock(mutex_);
  onContentChanged_ = std::move(onChange);
}

std::optional<QByteArray> MemoryPasteboard::data(const QString& type) const {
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

void MemoryPasteboard::contentChanged() {
  if (onContentChanged_) Dispatch::MainQueue::post(onContentChanged_);
}

}  // namespace pelago
