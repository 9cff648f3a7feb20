// The frame pacer on a fake clock: schedules of presented states, delays, computing, waits and
// redraws, and which states reach the terminal, when.
#include "pacing/frame_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr Nanos Ms = 1'000'000;
constexpr Nanos P = FramePeriod;

// One step of a schedule, as the program and the terminal backend take it.
enum class Op {
  Show,         // the program presents the next state (1, 2, 3, ...)
  ShowResized,  // the same, with a resize noticed there: the backend redraws the whole screen
  ShowUnseen,   // the same, a change the terminal cannot show (the renderer sends nothing)
  Delay,        // a delay of `time` after the program's time (BusyDelay)
  Work,         // the program computes for `time` without waiting
  KeyWait,      // the program waits `time` for a key
  Pause,        // a pause that a key ends after `time`
  Tone,         // a tone starts
  Plain,        // plain text goes out (the failure report)
  ResizeIn,     // the window changes size `time` from now, noticed by the next wait then
  Finish,       // the end of the run
};

struct Step {
  Op op;
  Nanos time = 0;
};

enum class Kind { Paced, Flushed, Redrawn };

struct Written {
  int state;
  Nanos at;
  Kind kind;
};

bool operator==(const Written& a, const Written& b) {
  return a.state == b.state && a.at == b.at && a.kind == b.kind;
}

std::ostream& operator<<(std::ostream& out, const Written& w) {
  const char* kind = w.kind == Kind::Paced     ? "paced"
                     : w.kind == Kind::Flushed ? "flushed"
                                               : "redraw";
  return out << "{state " << w.state << " at " << w.at << " ns, " << kind << "}";
}

// The terminal beneath the pacer: a fake clock that moves when the pacer waits, and the state
// it shows. A resize cuts a wait short; the backend redraws then, once the pacer has returned.
class FakeDisplay : public FramePacer::Clock, public FramePacer::Display {
 public:
  Nanos clock = 0;
  int latest = 0;                   // the state presented last
  int shown = 0;                    // the state the terminal shows
  std::vector<bool> unseen{false};  // per state: it looks as the one before it
  bool flushing = false;
  std::vector<Written> writes;
  int repeatedWrites = 0;  // asked to write what the terminal showed already
  int wakeUps = 0;         // waits that took time
  std::vector<Nanos> resizes;
  FramePacer* pacer = nullptr;

  Nanos Now() const override { return clock; }
  bool WaitUntil(Nanos deadline) override {
    if (!resizes.empty() && resizes.front() <= clock) return false;
    if (deadline <= clock) return true;
    ++wakeUps;
    if (!resizes.empty() && resizes.front() <= deadline) {
      clock = resizes.front();
      return false;
    }
    clock = deadline;
    return true;
  }
  // The resize that cut a wait short redraws the screen.
  void HandleResize() {
    resizes.erase(resizes.begin());
    Redraw();
  }
  // The terminal shows the latest state, or one that looks the same.
  bool LooksShown() const {
    for (int s = shown + 1; s <= latest; ++s) {
      if (!unseen[static_cast<std::size_t>(s)]) return false;
    }
    return true;
  }
  bool WriteLatest() override {
    if (latest == shown) {
      ++repeatedWrites;
      return false;
    }
    if (LooksShown()) {
      shown = latest;
      return false;
    }
    writes.push_back({latest, clock, flushing ? Kind::Flushed : Kind::Paced});
    shown = latest;
    return true;
  }
  // Before the first state there is nothing to draw, as in the backend.
  void Redraw() {
    if (latest == 0) return;
    writes.push_back({latest, clock, Kind::Redrawn});
    shown = latest;
    pacer->Wrote();
  }
};

struct Outcome {
  std::vector<Written> writes;
  std::vector<Nanos> presentedAt;  // the program's time at which each state was presented
  Nanos end = 0;                   // the program's time at the end
  std::vector<bool> unseen;        // per state: a change the terminal cannot show
  int repeatedWrites = 0;
  int wakeUps = 0;
  // At each wait and at the end: whether the terminal showed the latest state, and whether
  // the clock had reached the program's time.
  std::vector<bool> latestShownAtWaits;
  std::vector<bool> caughtUpAtWaits;
};

// Drives the real pacer as the terminal backend does.
Outcome Drive(const std::vector<Step>& steps) {
  FakeDisplay display;
  FramePacer pacer(display, display);
  display.pacer = &pacer;
  Outcome run;
  // A wait in the backend: whatever cuts it short is seen to, then it goes on.
  auto waitUntil = [&](Nanos deadline) {
    while (!display.WaitUntil(deadline)) display.HandleResize();
  };
  auto wait = [&](Nanos length) {
    const Nanos programTime = pacer.Now();
    display.flushing = true;
    while (!pacer.Flush()) display.HandleResize();
    display.flushing = false;
    run.latestShownAtWaits.push_back(display.LooksShown());
    run.caughtUpAtWaits.push_back(display.clock >= programTime);
    waitUntil(display.clock + length);
  };
  for (const Step& step : steps) {
    switch (step.op) {
      case Op::Show:
      case Op::ShowResized:
      case Op::ShowUnseen:
        pacer.Replacing();
        ++display.latest;
        display.unseen.push_back(step.op == Op::ShowUnseen);
        run.presentedAt.push_back(pacer.Now());
        if (step.op == Op::ShowResized) {
          while (!pacer.CatchUp()) display.HandleResize();
          display.Redraw();
        } else {
          pacer.Presented();
        }
        break;
      case Op::Delay: {
        const Nanos deadline = pacer.Now() + step.time;
        while (!pacer.DelayUntil(deadline)) display.HandleResize();
        break;
      }
      case Op::Work:
        display.clock += step.time;
        break;
      case Op::KeyWait:
      case Op::Pause:
      case Op::Tone:
      case Op::Plain:
        wait(step.time);
        break;
      case Op::ResizeIn:
        display.resizes.push_back(display.clock + step.time);
        std::sort(display.resizes.begin(), display.resizes.end());
        break;
      case Op::Finish: {
        const Nanos programTime = pacer.Now();
        while (!pacer.CatchUp()) display.HandleResize();
        if (!display.LooksShown()) {
          display.writes.push_back({display.latest, display.clock, Kind::Flushed});
          display.shown = display.latest;
        }
        pacer.Wrote();
        run.latestShownAtWaits.push_back(true);
        run.caughtUpAtWaits.push_back(display.clock >= programTime);
        break;
      }
    }
  }
  run.end = pacer.Now();
  run.writes = display.writes;
  run.unseen = display.unseen;
  run.repeatedWrites = display.repeatedWrites;
  run.wakeUps = display.wakeUps;
  return run;
}

// What must hold for every schedule.
void ExpectPacingRules(const Outcome& run) {
  EXPECT_EQ(run.repeatedWrites, 0) << "a frame the terminal showed already was written again";
  const int states = static_cast<int>(run.presentedAt.size());
  std::vector<bool> written(static_cast<std::size_t>(states) + 1, false);
  const Written* previous = nullptr;
  for (const Written& w : run.writes) {
    SCOPED_TRACE(testing::Message() << w);
    ASSERT_GE(w.state, 1);
    ASSERT_LE(w.state, states);
    written[static_cast<std::size_t>(w.state)] = true;
    const Nanos presented = run.presentedAt[static_cast<std::size_t>(w.state) - 1];
    if (w.kind == Kind::Redrawn) {
      // A redraw taken during a wait shows the latest state, at most a period early.
      EXPECT_GT(w.at, presented - P);
    } else {
      EXPECT_GE(w.at, presented) << "a state reached the terminal before its time";
    }
    if (previous != nullptr) {
      if (w.kind == Kind::Redrawn) {
        EXPECT_GE(w.state, previous->state) << "states out of order";
      } else {
        EXPECT_GT(w.state, previous->state) << "states out of order, or one written twice";
      }
      if (w.kind == Kind::Paced) {
        EXPECT_GE(w.at - previous->at, P) << "two frames within one period";
      }
    }
    previous = &w;
  }
  for (int s = 1; s < states; ++s) {
    const Nanos lasted = run.presentedAt[static_cast<std::size_t>(s)] -
                         run.presentedAt[static_cast<std::size_t>(s) - 1];
    if (lasted >= P && !run.unseen[static_cast<std::size_t>(s)]) {
      EXPECT_TRUE(written[static_cast<std::size_t>(s)])
          << "state " << s << " lasted " << lasted << " ns and never reached the terminal";
    }
  }
  for (std::size_t i = 0; i < run.latestShownAtWaits.size(); ++i) {
    EXPECT_TRUE(run.latestShownAtWaits[i])
        << "wait " << i << " began before the latest state showed";
    EXPECT_TRUE(run.caughtUpAtWaits[i]) << "wait " << i << " began before its delays ran out";
  }
}

std::vector<Step> Repeat(int times, const std::vector<Step>& steps) {
  std::vector<Step> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), steps.begin(), steps.end());
  return out;
}

std::vector<Step> Then(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Step Show{Op::Show};
Step Delay(Nanos t) {
  return {Op::Delay, t};
}

TEST(FramePacer, SchedulesAndTheFramesThatReachTheTerminal) {
  using K = Kind;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Written> expected;
    int wakeUps;  // waits that took time, -1 when it does not matter
  };
  const Case cases[] = {
      {"states lasting longer than a period each go out when presented",
       {Show, Delay(10 * Ms), Show, Delay(10 * Ms), Show, Delay(10 * Ms), Show, {Op::Finish}},
       {{1, 0, K::Paced}, {2, 10 * Ms, K::Paced}, {3, 20 * Ms, K::Paced}, {4, 30 * Ms, K::Paced}},
       3},
      {"2 ms states: one frame per period, the latest at each boundary, no wake-up per delay",
       Then({Show}, Then(Repeat(10, {Delay(2 * Ms), Show}), {{Op::KeyWait, 100 * Ms}})),
       {{1, 0, K::Paced}, {5, P, K::Paced}, {9, 2 * P, K::Paced}, {11, 20 * Ms, K::Flushed}},
       4},  // the two boundaries, the end of the last delay and the key wait
      {"a state of exactly one period is written",
       {Show, Delay(1 * Ms), Show, Delay(P), Show, {Op::KeyWait}},
       {{1, 0, K::Paced}, {2, P, K::Paced}, {3, P + 1 * Ms, K::Flushed}},
       2},
      {"a state held across a boundary goes out there, the next one at its own moment",
       {Show, Delay(8 * Ms), Show, Delay(12 * Ms), Show, {Op::Finish}},
       {{1, 0, K::Paced}, {2, P, K::Paced}, {3, 20 * Ms, K::Paced}},
       2},
      {"states of 20 us and 2 ms are passed over, one of 10 ms is not",
       {Show,
        Delay(2 * Ms),
        Show,
        Delay(20'000),
        Show,
        Delay(2 * Ms),
        Show,
        Delay(10 * Ms),
        Show,
        {Op::Finish}},
       {{1, 0, K::Paced}, {4, P, K::Paced}, {5, 14'020'000, K::Flushed}},
       2},
      {"the last state before a key wait is written once its delay has run out",
       {Show, Delay(2 * Ms), Show, Delay(2 * Ms), {Op::KeyWait, 100 * Ms}, Show, {Op::Finish}},
       {{1, 0, K::Paced}, {2, 4 * Ms, K::Flushed}, {3, 104 * Ms, K::Paced}},
       2},
      {"the last state before a pause",
       {Show, Delay(1 * Ms), Show, {Op::Pause, 50 * Ms}, Show, {Op::Finish}},
       {{1, 0, K::Paced}, {2, 1 * Ms, K::Flushed}, {3, 51 * Ms, K::Paced}},
       2},
      {"the last state before a tone, and the period starts again from it",
       {Show,
        Delay(2 * Ms),
        Show,
        {Op::Tone},
        Delay(2 * Ms),
        Show,
        Delay(10 * Ms),
        Show,
        {Op::Finish}},
       {{1, 0, K::Paced},
        {2, 2 * Ms, K::Flushed},
        {3, 2 * Ms + P, K::Paced},
        {4, 14 * Ms, K::Flushed}},
       3},
      {"the last state before plain text",
       {Show, Delay(3 * Ms), Show, {Op::Plain}, {Op::Finish}},
       {{1, 0, K::Paced}, {2, 3 * Ms, K::Flushed}},
       1},
      {"the end of the run writes the last state once its delay has run out",
       {Show, Delay(3 * Ms), Show, Delay(3 * Ms), {Op::Finish}},
       {{1, 0, K::Paced}, {2, 6 * Ms, K::Flushed}},
       1},
      {"nothing held: a wait writes nothing and the end writes nothing",
       {Show, Delay(20 * Ms), {Op::KeyWait, 5 * Ms}, {Op::Finish}},
       {{1, 0, K::Paced}},
       2},
      {"a resize noticed at a present redraws the latest state, which is not written again",
       {Show,
        Delay(2 * Ms),
        Show,
        Delay(2 * Ms),
        {Op::ShowResized},
        Delay(20 * Ms),
        Show,
        {Op::Finish}},
       {{1, 0, K::Paced}, {3, 4 * Ms, K::Redrawn}, {4, 24 * Ms, K::Paced}},
       2},
      {"a resize during a delay redraws the held state; the boundary then writes nothing",
       {Show, Delay(1 * Ms), Show, {Op::ResizeIn, 5 * Ms}, Delay(20 * Ms), Show, {Op::Finish}},
       {{1, 0, K::Paced}, {2, 5 * Ms, K::Redrawn}, {3, 21 * Ms, K::Paced}},
       2},
      {"a change the terminal cannot show is no write: the next state is not held for it",
       {Show, Delay(10 * Ms), {Op::ShowUnseen}, Delay(3 * Ms), Show, {Op::Finish}},
       {{1, 0, K::Paced}, {3, 13 * Ms, K::Paced}},
       2},
      {"a state that lasts a period while the program computes goes out before the next",
       {Show, Delay(1 * Ms), Show, {Op::Work, 20 * Ms}, Show, {Op::KeyWait}},
       {{1, 0, K::Paced}, {2, 20 * Ms, K::Paced}, {3, 20 * Ms, K::Flushed}},
       0},
      {"computing past a boundary: the held state goes out at the next delay without a wait",
       {Show, Delay(2 * Ms), Show, {Op::Work, 10 * Ms}, Delay(1 * Ms), Show, {Op::Finish}},
       {{1, 0, K::Paced}, {2, 10 * Ms, K::Paced}, {3, 11 * Ms, K::Flushed}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Drive(c.steps);
    EXPECT_EQ(run.writes, c.expected);
    if (c.wakeUps >= 0) {
      EXPECT_EQ(run.wakeUps, c.wakeUps);
    }
    ExpectPacingRules(run);
  }
}

// The title's slide-in: a letter moves along a row in 2 ms steps, each step also showing the
// blank it leaves for 20 us, and lands with a tone. The delays keep their time, and the
// frames are one per period and not one per state.
TEST(FramePacer, ALetterSlidingInTakesItsTimeInAFrameAPeriod) {
  std::vector<Step> steps = {Show};
  constexpr int Steps = 40;
  for (int x = 0; x < Steps; ++x) steps = Then(steps, {Show, Delay(2 * Ms), Show});
  steps = Then(steps, {Show, {Op::Tone}, {Op::Finish}});
  const Outcome run = Drive(steps);
  ExpectPacingRules(run);
  EXPECT_EQ(run.end, Steps * 2 * Ms);
  const Nanos periods = run.end / P;
  EXPECT_EQ(static_cast<Nanos>(run.writes.size()),
            periods + 2);  // the first, the boundaries, the tone
  EXPECT_EQ(run.writes.back().state, static_cast<int>(run.presentedAt.size()));
  EXPECT_LE(run.wakeUps, periods + 1);
}

// Schedules drawn at random from a fixed seed, mixing every step: the rules hold for all.
TEST(FramePacer, TheRulesHoldForSchedulesDrawnAtRandom) {
  std::uint32_t seed = 20240615;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  constexpr Nanos Lengths[] = {20'000, 1 * Ms, 2 * Ms, 5 * Ms, P - 1, P, P + 1, 12 * Ms, 30 * Ms};
  for (int schedule = 0; schedule < 300; ++schedule) {
    std::vector<Step> steps;
    for (int i = 0; i < 60; ++i) {
      const Nanos length = Lengths[next(std::size(Lengths))];
      switch (next(16)) {
        case 0:
          steps.push_back({Op::Work, length});
          break;
        case 1:
          steps.push_back({Op::KeyWait, length});
          break;
        case 2:
          steps.push_back({Op::Pause, length});
          break;
        case 3:
          steps.push_back({Op::Tone});
          break;
        case 4:
          steps.push_back({Op::ResizeIn, length});
          break;
        case 5:
          steps.push_back({next(2) == 0 ? Op::ShowResized : Op::ShowUnseen});
          break;
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
          steps.push_back(Show);
          break;
        default:
          steps.push_back(Delay(length));
          break;
      }
    }
    steps.push_back({Op::Finish});
    SCOPED_TRACE(testing::Message() << "schedule " << schedule);
    ExpectPacingRules(Drive(steps));
    if (testing::Test::HasFailure()) break;
  }
}

}  // namespace
