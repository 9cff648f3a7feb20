// Start-up and key latency of the real program through a pseudo-terminal, each beside a
// baseline taken in the same run, samples interleaved: start-up against a trivial program
// that draws one 80x25 frame, a key against a byte echoed back by cat in raw mode.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/road.h"
#include "support/pty_harness.h"

namespace {

constexpr const char* Question = "Color or Monocrome Display (C/m) ?";
constexpr const char* ArmorPrompt =
    "Desired Armor :";  // rows are read without their trailing blanks
constexpr const char* ShieldsPrompt = "Do you wish to purchase shields (y/N) ?";
// From Step 3 round to Step 2 again: no shields, the weapons as they are, Elite, no movement
// mode, a key for each of the six result screens, then a change of armor.
constexpr const char* BackToArmor =
    "nNeN"    // no shields, the weapons as they are, Elite, no movement mode
    "      "  // OB, DB, hit points, total cost, AMVP, the sheet
    "A";      // change the armor
constexpr int Samples = 30;

// Seconds from the start of the process until the colour question is fully drawn.
double StartUp(const std::string& binary) {
  const auto t0 = BenchClock::now();
  PtySession session(binary);
  if (!session.WaitForText(Question)) return -1;
  return Seconds(BenchClock::now() - t0);
}

// Pumps the terminal's output until `done` holds; the time it first held, -1 if never.
template <typename Done>
double PumpUntil(PtySession& session, BenchClock::time_point t0, Done done) {
  const auto limit = t0 + DefaultWaitLimit;
  while (BenchClock::now() < limit) {
    session.Pump(std::chrono::milliseconds(100));
    if (done()) return Seconds(BenchClock::now() - t0);
  }
  return -1;
}

int RowShowing(const PtySession& session, const std::string& text) {
  for (int r = 1; r <= session.Rows(); ++r) {
    if (session.Row(r).find(text) != std::string::npos) return r;
  }
  return 0;
}

struct Figures {
  double median = 0;
  double low = 0;
  double high = 0;
};

Figures Summary(std::vector<double> v) {
  Figures f;
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  f.median = Median(v);
  f.low = v.front();
  f.high = v.back();
  return f;
}

void Line(const char* name, const Figures& f, const char* unit, double scale) {
  std::printf("  %-40s %9.3f %s  (%.3f-%.3f)\n", name, f.median * scale, unit, f.low * scale,
              f.high * scale);
}

}  // namespace

int main() {
  // ---- Start-up ----
  std::vector<double> program, baseline;
  StartUp(ProgramPath());  // warm the caches for both
  StartUp(BaselinePath());
  for (int i = 0; i < Samples; ++i) {
    const double b = StartUp(BaselinePath());
    const double p = StartUp(ProgramPath());
    if (b > 0 && p > 0) {
      baseline.push_back(b);
      program.push_back(p);
    }
  }
  const Figures startProgram = Summary(program);
  const Figures startBaseline = Summary(baseline);
  std::printf("start-up to the first complete frame, median of %zu (range)\n", program.size());
  Line("teamcost", startProgram, "ms", 1e3);
  Line("baseline: one 80x25 frame", startBaseline, "ms", 1e3);
  std::printf("  %-40s %9.2f    goal <= 3\n", "ratio",
              startBaseline.median > 0 ? startProgram.median / startBaseline.median : 0.0);

  // ---- A key ----
  PtyOptions echoOptions;
  echoOptions.environment = {};
  echoOptions.arguments = {"-c", "stty raw -echo; exec cat"};
  PtySession echo("/bin/sh", echoOptions);
  PtySession run(ProgramPath());
  if (!run.WaitForText(Question) || !echo.WaitUntilWaiting()) {
    std::printf("bench_latency: the programs did not start\n");
    return 1;
  }
  run.SendKeys("c");
  if (!run.WaitForText("Desired force level :", std::chrono::seconds(30))) {
    std::printf("bench_latency: Step 1 never showed\n");
    return 1;
  }
  run.SendKeys("2");
  std::vector<double> keyProgram, keyEcho;
  int shieldsRow = 0;
  for (int i = -1; i < Samples; ++i) {  // the first round finds the rows and warms up
    if (!run.WaitForText(ArmorPrompt) || !run.WaitUntilWaiting() || !echo.WaitUntilWaiting()) {
      std::printf("bench_latency: lost the road at sample %d\n", i + 1);
      return 1;
    }
    const std::size_t before = echo.Output().size();
    auto t0 = BenchClock::now();
    echo.SendKeys("x");
    const double e = PumpUntil(echo, t0, [&] { return echo.Output().size() > before; });

    t0 = BenchClock::now();
    run.SendKeys("l");
    double k;
    if (shieldsRow == 0) {
      k = PumpUntil(run, t0, [&] { return (shieldsRow = RowShowing(run, ShieldsPrompt)) != 0; });
    } else {
      k = PumpUntil(run, t0,
                    [&] { return run.Row(shieldsRow).find(ShieldsPrompt) != std::string::npos; });
    }
    if (i >= 0 && e > 0 && k > 0) {
      keyEcho.push_back(e);
      keyProgram.push_back(k);
    }
    run.SendKeys(BackToArmor);
  }
  const Figures keyP = Summary(keyProgram);
  const Figures keyE = Summary(keyEcho);
  std::printf("key to the last byte of its screen, median of %zu (range)\n", keyProgram.size());
  Line("teamcost: \"l\" at Step 2 to Step 3 drawn", keyP, "ms", 1e3);
  Line("baseline: a byte echoed by cat", keyE, "ms", 1e3);
  std::printf("  %-40s %9.3f ms  goal <= 1 ms\n", "difference", (keyP.median - keyE.median) * 1e3);
  return 0;
}
