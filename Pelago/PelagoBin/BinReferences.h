// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Bin's content: the file URLs of the most recent captures, newest first, without duplicates and
// never more than `capacity`. GUI thread only.
#include <cstddef>
#include <filesystem>
#include <vector>

namespace pelago {

class BinReferences {
 public:
  static constexpr std::size_t capacity = 12;

  // Puts `url` first; an equal entry further down is removed, and the oldest entries beyond
  // `capacity` are dropped.
  void add(const std::filesystem::path& url);
  // Takes `url` out; the others keep their order. Nothing happens when it is not there.
  void remove(const std::filesystem::path& url);
  // Empties the list and releases its storage.
  void clear();

  const std::vector<std::filesystem::path>& urls() const { return urls_; }
  bool contains(const std::filesystem::path& url) const;

 private:
  std::vector<std::filesystem::path> urls_;
};

}  // namespace pelago
