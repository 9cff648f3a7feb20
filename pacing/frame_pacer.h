// When the terminal backend writes a frame: at most one per display period, and the latest
// state always before the program waits, so an animation costs a write per period instead of
// one per state. Pure logic over a clock, a wait and a write that the backend supplies.
#pragma once

#include <optional>

#include "console/backend.h"

// Displays refresh 60 times a second or more, and no one sees a state that lasts less than a
// refresh: writing more often costs writes, wake-ups and bytes (a packet each over a remote
// link) and shows nothing more. At twice the 60 Hz rate, every state that lasts a whole
// refresh still reaches the terminal.
inline constexpr Nanos FramePeriod = 1'000'000'000 / 120;

class FramePacer {
 public:
  // The terminal beneath the pacer.
  class Display {
   public:
    virtual ~Display() = default;
    // Monotonic time.
    virtual Nanos Clock() = 0;
    // Waits until `deadline`, taking keys and signals meanwhile (a signal may redraw the
    // screen, and then says so through Wrote).
    virtual void WaitUntil(Nanos deadline) = 0;
    // Writes the latest state presented; false when the terminal already showed it.
    virtual bool WriteLatest() = 0;
  };

  explicit FramePacer(Display& display) : display_(display) {}

  // The program's time: the clock, or, while the program runs on ahead of a delay whose
  // state could not reach the terminal anyway, the end of that delay.
  Nanos Now();

  // A state unlike the one before is about to replace it. A state that has lasted a whole
  // period while the program computed without waiting is written first.
  void Replacing();
  // The new state is in place: it is written at once when a period has passed since the last
  // write, and held otherwise.
  void Presented();
  // A delay until `deadline`. A held state is written at the period boundary within the
  // delay; a delay that ends before the next boundary takes no wake-up of its own, as
  // nothing it shows could be written before then: the program runs on ahead.
  void DelayUntil(Nanos deadline);

  // Before a key wait, a pause, a tone or plain text: the delays run out on the clock and a
  // held state is written at once.
  void Flush();
  // The delays run out on the clock, nothing is written (the end of the run writes the
  // latest state together with its own bytes).
  void CatchUp();
  // The latest state reached the terminal by other means: a full redraw, the end of the run.
  void Wrote();

  bool Holding() const { return holding_; }

 private:
  void WriteHeld();
  std::optional<Nanos> Boundary() const;

  Display& display_;
  std::optional<Nanos> lastWrite_;  // when the last frame was written
  bool holding_ = false;            // the latest state is presented but not written
  Nanos heldSince_ = 0;             // when, in the program's time, the held state was presented
  std::optional<Nanos> ahead_;      // the end of the delay the program has run on to
};
