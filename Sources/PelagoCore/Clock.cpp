// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Clock.h"

#include <time.h>

namespace pelago {

Timestamp coarseNow() {
  timespec now{};
  // This clock advances once per kernel tick, so two close calls can return equal times.
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return timestampFrom(now);
}

}  // namespace pelago
