// The host's clock: monotonic time, which the transcript, taking no time, moves on instead of
// waiting.
#pragma once

#include "pacing/frame_pacer.h"

class HostClock final : public FramePacer::Clock {
 public:
  // Monotonic time, with the time the transcript did not spend added.
  Nanos Now() const override;
  // Moves the clock to `deadline` without waiting.
  void SkipTo(Nanos deadline);

 private:
  Nanos skipped_ = 0;
};
