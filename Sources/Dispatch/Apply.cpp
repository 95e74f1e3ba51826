// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dispatch/Apply.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace Dispatch {

void concurrentApply(std::size_t count, std::size_t width, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  const auto drain = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  // Declared after next and drain, so the joins in the jthread destructors finish while both still
  // exist.
  std::vector<std::jthread> helpers;
  // The caller counts as one: width 8 with count 3 starts two helpers, width 0 none.
  const std::size_t threads = std::clamp<std::size_t>(width, 1, std::max<std::size_t>(count, 1));
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(drain);
  drain();
}

}  // namespace Dispatch
