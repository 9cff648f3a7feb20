/*
 * Skips time by growing an offset that each reading adds.
 */
#include "terminal/host_clock.h"

#include <time.h>

Nanos HostClock::Now() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<Nanos>(now.tv_sec) * 1'000'000'000 + now.tv_nsec + skipped_;
}

void HostClock::SkipTo(Nanos deadline) {
  const Nanos now = Now();
  // A past deadline changes nothing, so time never runs back.
  if (deadline > now) skipped_ += deadline - now;
}
