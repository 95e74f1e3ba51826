// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dispatch/Post.h"

#include "Dispatch/MainQueue.h"

namespace Dispatch {

void Target::post(std::function<void()> work) const {
  // Tested first because a main target's queue_ is empty: lock() would yield null and drop the
  // work.
  if (isMain_) {
    MainQueue::post(std::move(work));
  } else if (const std::shared_ptr<SerialQueue> queue = queue_.lock()) {
    queue->async(std::move(work));
  }
}

}  // namespace Dispatch
