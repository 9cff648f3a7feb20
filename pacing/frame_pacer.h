// When a host writes a frame: at most one per display period, and the latest state always
// before the program waits, so an animation costs a write per period instead of one per state.
// Pure logic over a clock, a wait and a write that the host supplies.
#pragma once

#include <optional>

#include "console/backend.h"

// Displays refresh 60 times a second or more, and no one sees a state that lasts less than a
// refresh: writing more often costs writes, wake-ups and bytes (a packet each over a remote
// link) and shows nothing more. At twice the 60 Hz rate, every state that lasts a whole
// refresh still reaches the display.
inline constexpr Nanos FramePeriod = 1'000'000'000 / 120;

class FramePacer {
 public:
  // The host's monotonic time.
  class Clock {
   public:
    virtual ~Clock() = default;
    virtual Nanos Now() const = 0;
  };

  // The display beneath the pacer.
  class Display {
   public:
    virtual ~Display() = default;
    // Waits until `deadline`, taking keys meanwhile. False when something the host must see
    // to first (a resize, say) cut the wait short.
    virtual bool WaitUntil(Nanos deadline) = 0;
    // Writes the latest state presented; false when the display already showed it.
    virtual bool WriteLatest() = 0;
  };

  FramePacer(const Clock& clock, Display& display) : clock_(clock), display_(display) {}

  // The program's time: the clock, or, while the program runs on ahead of a delay whose
  // state could not reach the display anyway, the end of that delay.
  Nanos Now();

  // A state unlike the one before is about to replace it. A state that has lasted a whole
  // period while the program computed without waiting is written first.
  void Replacing();
  // The new state is in place: it is written at once when a period has passed since the last
  // write, and held otherwise.
  void Presented();

  // The operations below wait. Each returns false when a wait was cut short: the host sees to
  // what cut it short (a redraw then calls Wrote) and calls the operation again, until true.
  //
  // A delay until `deadline`. A held state is written at the period boundary within the
  // delay; a delay that ends before the next boundary takes no wake-up of its own, as
  // nothing it shows could be written before then: the program runs on ahead.
  bool DelayUntil(Nanos deadline);
  // Before a key wait, a pause, a tone or plain text: the delays run out on the clock and a
  // held state is written at once.
  bool Flush();
  // The delays run out on the clock, nothing is written (the end of the run writes the
  // latest state together with its own bytes).
  bool CatchUp();

  // The latest state reached the display by other means: a full redraw, the end of the run.
  void Wrote();

 private:
  void WriteHeld();
  std::optional<Nanos> Boundary() const;

  const Clock& clock_;
  Display& display_;
  std::optional<Nanos> lastWrite_;  // when the last frame was written
  bool holding_ = false;            // the latest state is presented but not written
  Nanos heldSince_ = 0;             // when, in the program's time, the held state was presented
  std::optional<Nanos> ahead_;      // the end of the delay the program has run on to
};
