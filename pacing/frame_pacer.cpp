#include "pacing/frame_pacer.h"

Nanos FramePacer::Now() {
  const Nanos clock = display_.Clock();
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
  // The program runs ahead only up to a boundary, so this waits for nothing; it keeps a
  // state from ever showing before its time.
  CatchUp();
  WriteHeld();
}

void FramePacer::DelayUntil(Nanos deadline) {
  for (;;) {
    if (deadline <= Now()) return;
    const std::optional<Nanos> boundary = Boundary();
    if (boundary && deadline < *boundary) {
      ahead_ = deadline;
      return;
    }
    if (!holding_) {
      display_.WaitUntil(deadline);
      return;
    }
    display_.WaitUntil(*boundary);
    // A redraw during the wait may have shown the held state already.
    if (holding_) WriteHeld();
  }
}

void FramePacer::Flush() {
  CatchUp();
  if (holding_) WriteHeld();
}

void FramePacer::CatchUp() {
  if (!ahead_) return;
  const Nanos until = *ahead_;
  if (until > display_.Clock()) display_.WaitUntil(until);
  ahead_.reset();
}

void FramePacer::Wrote() {
  holding_ = false;
  lastWrite_ = display_.Clock();
}

void FramePacer::WriteHeld() {
  holding_ = false;
  const Nanos at = display_.Clock();
  if (display_.WriteLatest()) lastWrite_ = at;
}
