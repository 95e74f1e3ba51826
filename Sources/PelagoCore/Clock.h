// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Wall-clock timestamps as the pipeline compares them with file times.
//
// "Now" for cut-offs (a watcher's start, a capture's time) is read from CLOCK_REALTIME_COARSE: the
// kernel stamps file times from its coarse clock, so a file created just after a precise reading of
// the time could carry an earlier birth time and be skipped for good.
#include <chrono>
#include <ctime>

namespace pelago {

using WallClock = std::chrono::system_clock;
using Timestamp = std::chrono::time_point<WallClock, std::chrono::nanoseconds>;

// The time as the kernel stamps files with it.
Timestamp coarseNow();

// Earlier than any real file time.
inline constexpr Timestamp distantPast = Timestamp::min();

inline Timestamp timestampFrom(const std::timespec& time) {
  return Timestamp(std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec));
}

}  // namespace pelago
