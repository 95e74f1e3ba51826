// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs work(i) for every i below `count` on up to `width` threads at once, the caller's among them,
// taking the indices in order, and returns once every call has returned (dispatch_apply's
// contract). For work that blocks no queue: a measurement on its own queue decoding several
// pictures at once.
//
// Threads: the helpers live only for the call; `work` must be safe to run on several threads at
// once and must not throw (an escaping exception ends the program).
#include <cstddef>
#include <functional>

namespace Dispatch {

void concurrentApply(std::size_t count, std::size_t width, const std::function<void(std::size_t)>& work);

}  // namespace Dispatch
