#include "pacing/frame_pacer.h"

Nanos FramePacer::Now() {
  const Nanos clock = clock_.Now();
  if (ahead_ && *ahead_ > clock) return *ahead_;
  ahead_.reset();
  return clock;
}

std::optional<Nanos> FramePacer::Boundary() const {
  if (!lastWrite_) return std::nullopt;
  return *lastWrite_ + FramePeriod;
}

void FramePacer::Replacing() {
  if (holding_ && Now() - heldSince_ >= FramePeriod) WriteHeld();
}

void FramePacer::Presented() {
  const Nanos now = Now();
  holding_ = true;
  heldSince_ = now;
  const std::optional<Nanos> boundary = Boundary();
  if (boundary && now < *boundary) return;
  // The program runs ahead only up to a boundary: past one, the clock has reached the
  // program's time, and the state does not show before its time.
  WriteHeld();
}

bool FramePacer::DelayUntil(Nanos deadline) {
  for (;;) {
    const std::optional<Nanos> boundary = Boundary();
    // Running on ahead takes no look at the clock: a deadline the clock has passed already
    // leaves the program's time at the clock's.
    if (boundary && deadline < *boundary) {
      if (!ahead_ || *ahead_ < deadline) ahead_ = deadline;
      return true;
    }
    if (deadline <= Now()) return true;
    if (!holding_) return display_.WaitUntil(deadline);
    if (!display_.WaitUntil(*boundary)) return false;
    WriteHeld();
  }
}

bool FramePacer::Flush() {
  if (!CatchUp()) return false;
  if (holding_) WriteHeld();
  return true;
}

bool FramePacer::CatchUp() {
  if (!ahead_) return true;
  if (*ahead_ > clock_.Now() && !display_.WaitUntil(*ahead_)) return false;
  ahead_.reset();
  return true;
}

void FramePacer::Wrote() {
  holding_ = false;
  lastWrite_ = clock_.Now();
}

void FramePacer::WriteHeld() {
  holding_ = false;
  const Nanos at = clock_.Now();
  if (display_.WriteLatest()) lastWrite_ = at;
}
