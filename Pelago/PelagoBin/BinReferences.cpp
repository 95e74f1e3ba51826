// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoBin/BinReferences.h"

#include <algorithm>

namespace pelago {

// Keeps a recency list in one vector: adding erases an equal path before inserting at the front,
// so adding a present path again moves it first and the size cut drops nothing.
void BinReferences::add(const std::filesystem::path& url) {
  std::erase(urls_, url);
  urls_.insert(urls_.begin(), url);
  if (urls_.size() > capacity) urls_.resize(capacity);
}

void BinReferences::remove(const std::filesystem::path& url) { std::erase(urls_, url); }

void BinReferences::clear() { std::vector<std::filesystem::path>().swap(urls_); }

bool BinReferences::contains(const std::filesystem::path& url) const {
  return std::find(urls_.begin(), urls_.end(), url) != urls_.end();
}

}  // namespace pelago
