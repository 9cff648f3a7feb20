// Processor time the program spends per second of wall time while the title animation runs
// in a pseudo-terminal, beside replays by a program that does nothing but write frames at
// their moments and sleep in between: every state the console presents, as the program wrote
// them before its frames were paced, and the states the frame pacer lets through; beside a
// C program that writes the fewest bytes 120 times a second, the floor at the display's pace;
// how long the animation takes against the time its delay counts stand for; and the title's
// instructions under callgrind, a count that a busy machine does not change.
//   bench_cpu [PROGRAM]   measures another build of the program beside the same baselines
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/intro.h"
#include "bench/paced_backend.h"
#include "bench/road.h"
#include "console/console.h"
#include "support/pty_harness.h"
#include "support/scripted_backend.h"
#include "terminal/renderer.h"

namespace {

constexpr const char* Question = "Color or Monocrome Display (C/m) ?";
constexpr const char* LastTitleLine = "CONSTRUCTION AND COST";
constexpr const char* VersionLine = "v.1.00  23 March 1992";
constexpr const char* CreditLine = "A team builder's cost sheet";
// The 2-second pause before the version line: 36 clock ticks of 65536/1193180 s.
constexpr double PauseSeconds = 36 * 65536.0 / 1193180.0;
// Trials of the title: processor time this small varies widely with what else the machine
// does, and the ratios are taken in each trial, where all meet the same moment.
constexpr int Runs = 30;

// Processor time of a running process so far, user and system, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  long long runNanos = 0;
  if (sched >> runNanos) return static_cast<double>(runNanos) / 1e9;
  // Without scheduler statistics: utime and stime in clock ticks, fields 14 and 15.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t pos = text.rfind(')');
  if (pos == std::string::npos) return 0;
  pos += 2;
  long long utime = 0, stime = 0;
  for (int n = 3; n <= 15 && pos < text.size(); ++n) {
    const std::size_t end = text.find(' ', pos);
    if (n == 14) utime = std::stoll(text.substr(pos, end - pos));
    if (n == 15) stime = std::stoll(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

bool RowShows(const Grid& grid, int row, const std::string& text) {
  std::string line;
  for (const Cell& cell : grid[row - 1]) line += static_cast<char>(cell.ch);
  return line.find(text) != std::string::npos;
}

// The animation as its delay counts make it, on the scripted backend's fake clock: from the
// colour answer to the last title letter settled, each frame with its moment and the bytes
// the renderer sends for it.
class RecordingBackend : public ScriptedBackend {
 public:
  struct Frame {
    Nanos at;
    std::string bytes;
  };

  void Present(const Grid& grid, RowSet written) override {
    ScriptedBackend::Present(grid, written);
    std::string bytes = renderer_.Frame(grid);
    if (keysRead == 0 || end >= 0) return;
    if (start < 0) start = Now();
    if (!bytes.empty()) frames.push_back({Now() - start, std::move(bytes)});
    if (RowShows(grid, 11, LastTitleLine)) end = Now();
  }

  Nanos start = -1;
  Nanos end = -1;
  std::vector<Frame> frames;

 private:
  Renderer renderer_;
};

struct Animation {
  double seconds = 0;
  std::size_t frames = 0;
};

struct ReplayFrame {
  Nanos at;
  const std::string* bytes;
};

void WriteRecording(const std::string& path, const std::vector<ReplayFrame>& frames) {
  std::ofstream out(path, std::ios::binary);
  for (const ReplayFrame& f : frames) {
    const std::int64_t at = f.at;
    const auto length = static_cast<std::uint32_t>(f.bytes->size());
    out.write(reinterpret_cast<const char*>(&at), sizeof at);
    out.write(reinterpret_cast<const char*>(&length), sizeof length);
    out.write(f.bytes->data(), length);
  }
}

Animation RecordTitle(const std::string& path) {
  RecordingBackend backend;
  backend.TypeAhead("c");
  Console con(backend);
  RunIntro(con);
  std::vector<ReplayFrame> frames;
  for (const auto& f : backend.frames) frames.push_back({f.at, &f.bytes});
  WriteRecording(path, frames);
  return {static_cast<double>(backend.end - backend.start) / 1e9, backend.frames.size()};
}

// The frames the terminal backend writes for the same animation, its pacer on the fake clock:
// from the first after the answer to the one that shows the last title letter settled.
Animation RecordPacedTitle(const std::string& path) {
  PacedBackend backend;
  backend.TypeAhead("c");
  Console con(backend);
  RunIntro(con);
  std::vector<ReplayFrame> frames;
  Nanos start = 0;
  for (std::size_t i = 1; i < backend.written.size(); ++i) {
    const auto& w = backend.written[i];
    if (i == 1) start = w.at;
    frames.push_back({w.at - start, &w.bytes});
    if (RowShows(w.grid, 11, LastTitleLine)) break;
  }
  WriteRecording(path, frames);
  return {frames.empty() ? 0 : static_cast<double>(frames.back().at) / 1e9, frames.size()};
}

struct IntroRun {
  bool ok = false;
  double animation = 0;      // the answer to the last title letter settled
  double animationCpu = 0;   // processor seconds meanwhile
  double toVersionLine = 0;  // the answer to the version line, less the pause
  double pause = 0;
  double pauseCpu = 0;
  double wholeRun = 0;  // start to exit
  double wholeRunCpu = 0;
};

bool RowShowsText(const PtySession& session, int row, const char* text) {
  return session.Row(row).find(text) != std::string::npos;
}

// One animation being watched: when it began and ended, and the processor time then.
struct Watch {
  PtySession* session;
  BenchClock::time_point start;
  double cpuStart = 0;
  BenchClock::time_point end;
  double cpuEnd = 0;
  bool done = false;
};

// A program that shows an animation as cheaply as it can be shown, run beside the program.
struct Baseline {
  std::string path;
  std::vector<std::string> arguments;
};

// The program and the baselines run side by side, started by the same key, so that all meet
// the machine as it is at that moment; each sleeps nearly all the time.
void MeasureSideBySide(const std::string& programPath, const std::vector<Baseline>& baselines,
                       IntroRun& program, std::vector<IntroRun>& replays) {
  const double childrenBefore = ChildrenCpuSeconds();
  const auto started = BenchClock::now();
  PtySession run(programPath);
  std::vector<std::unique_ptr<PtySession>> copies;
  for (const Baseline& baseline : baselines) {
    PtyOptions options;
    options.environment = {};
    options.arguments = baseline.arguments;
    copies.push_back(std::make_unique<PtySession>(baseline.path, options));
  }
  if (!run.WaitForText(Question) || !run.WaitUntilWaiting()) return;
  std::vector<Watch> watches = {{&run, {}, 0, {}, 0, false}};
  for (auto& copy : copies) {
    if (!copy->WaitUntilWaiting()) return;
    watches.push_back({copy.get(), {}, 0, {}, 0, false});
  }
  for (Watch& w : watches) {
    w.cpuStart = CpuSeconds(w.session->Pid());
    w.start = BenchClock::now();
    w.session->SendKeys("c");
  }
  const auto limit = BenchClock::now() + DefaultWaitLimit;
  auto allDone = [&watches] {
    return std::all_of(watches.begin(), watches.end(), [](const Watch& w) { return w.done; });
  };
  while (!allDone()) {
    if (BenchClock::now() > limit) return;
    for (Watch& w : watches) {
      if (w.done) continue;
      w.session->Pump();
      if (!RowShowsText(*w.session, 11, LastTitleLine)) continue;
      w.end = BenchClock::now();
      w.cpuEnd = CpuSeconds(w.session->Pid());
      w.done = true;
    }
    const timespec nap{0, 500'000};
    nanosleep(&nap, nullptr);
  }
  double replaysWhole = 0;
  replays.assign(copies.size(), IntroRun{});
  for (std::size_t i = 0; i < copies.size(); ++i) {
    replaysWhole += CpuSeconds(copies[i]->Pid());
    copies[i]->SendKeys("x");
    if (copies[i]->WaitExit() != 0) return;
    replays[i].ok = true;
    replays[i].animation = Seconds(watches[i + 1].end - watches[i + 1].start);
    replays[i].animationCpu = watches[i + 1].cpuEnd - watches[i + 1].cpuStart;
  }

  if (!run.WaitUntil([&run] { return RowShowsText(run, 20, VersionLine); })) return;
  const auto version = BenchClock::now();
  const double cpuVersion = CpuSeconds(run.Pid());
  // A key ends the second pause; the rest of the road ends the run.
  run.SendKeys(RoadToEnd);
  if (run.WaitExit() != 0) return;
  const auto ended = BenchClock::now();
  program.ok = true;
  program.animation = Seconds(watches[0].end - watches[0].start);
  program.animationCpu = watches[0].cpuEnd - watches[0].cpuStart;
  program.toVersionLine = Seconds(version - watches[0].start) - PauseSeconds;
  program.pause = Seconds(version - watches[0].end);
  program.pauseCpu = cpuVersion - watches[0].cpuEnd;
  program.wholeRun = Seconds(ended - started);
  // The replays, reaped before, count among the children too.
  program.wholeRunCpu = ChildrenCpuSeconds() - childrenBefore - replaysWhole;
}

// The title under callgrind, counting only inside RunIntro: from the colour question to the
// credit line, and the pause that a key ends there; the rest of the road ends the run.
std::optional<double> TitleInstructions(const std::string& programPath, const std::string& dir) {
  const std::string valgrind = FindInPath("valgrind");
  if (valgrind.empty()) return std::nullopt;
  const std::string out = dir + "/callgrind.out";
  PtyOptions options;
  options.arguments = {"--tool=callgrind", "--callgrind-out-file=" + out,
                       "--toggle-collect=RunIntro*", programPath};
  {
    PtySession run(valgrind, options);
    constexpr std::chrono::seconds Slow(60);
    if (!run.WaitForText(Question, Slow) || !run.WaitUntilWaiting(Slow)) return std::nullopt;
    run.SendKeys("c");
    if (!run.WaitForText(CreditLine, Slow)) return std::nullopt;
    run.SendKeys(RoadToEnd);
    if (run.WaitExit(Slow) != 0) return std::nullopt;
  }
  std::ifstream counts(out);
  std::string line;
  std::optional<double> total;
  while (std::getline(counts, line)) {
    if (line.rfind("totals: ", 0) == 0) total = std::stod(line.substr(8));
  }
  unlink(out.c_str());
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : ProgramPath();
  char dir[] = "/tmp/teamcost-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string everyState = std::string(dir) + "/title";
  const std::string paced = std::string(dir) + "/paced";
  const Animation nominal = RecordTitle(everyState);
  const Animation pacedNominal = RecordPacedTitle(paced);
  // As many frames as a period of 1/120 s fits into the animation.
  const long floorFrames = std::lround(nominal.seconds * 120);
  const std::vector<Baseline> baselines = {
      {ReplayPath(), {everyState}},
      {ReplayPath(), {paced}},
      {FloorPath(), {std::to_string(floorFrames)}},
  };

  std::vector<double> animation, toVersion, cpuPerSecond, pauseCpu, wholeCpu;
  std::vector<double> replayAnimation, replayCpu, pacedReplayCpu, floorCpu;
  std::vector<double> toEveryState, toPaced, toFloor;  // the ratios of each trial
  for (int i = 0; i < Runs; ++i) {
    IntroRun run;
    std::vector<IntroRun> replays;
    MeasureSideBySide(program, baselines, run, replays);
    if (!run.ok || replays.size() != baselines.size() ||
        !std::all_of(replays.begin(), replays.end(), [](const IntroRun& r) { return r.ok; })) {
      std::printf("bench_cpu: run %d did not reach the end of the title\n", i + 1);
      continue;
    }
    animation.push_back(run.animation);
    toVersion.push_back(run.toVersionLine);
    cpuPerSecond.push_back(run.animationCpu / run.animation);
    pauseCpu.push_back(run.pauseCpu / run.pause);
    wholeCpu.push_back(run.wholeRunCpu / run.wholeRun);
    replayAnimation.push_back(replays[0].animation);
    replayCpu.push_back(replays[0].animationCpu / replays[0].animation);
    pacedReplayCpu.push_back(replays[1].animationCpu / replays[1].animation);
    floorCpu.push_back(replays[2].animationCpu / replays[2].animation);
    toEveryState.push_back(cpuPerSecond.back() / replayCpu.back());
    toPaced.push_back(cpuPerSecond.back() / pacedReplayCpu.back());
    toFloor.push_back(cpuPerSecond.back() / floorCpu.back());
  }
  unlink(everyState.c_str());
  unlink(paced.c_str());
  std::vector<double> instructions;
  for (int i = 0; i < 3; ++i) {
    if (const std::optional<double> count = TitleInstructions(program, dir))
      instructions.push_back(*count);
  }
  rmdir(dir);

  const double cpu = Median(cpuPerSecond);
  const double everyStateCpu = Median(replayCpu);
  const double pacedCpu = Median(pacedReplayCpu);
  std::printf("title animation in a pty, medians of %zu trials (ratios: of each trial's)\n",
              animation.size());
  std::printf("  %-50s %8.3f s  goal 2.4 s +-10%% (delay counts: %.3f s)\n",
              "answer to last title letter settled", Median(animation), nominal.seconds);
  std::printf("  %-50s %8.3f s\n", "answer to version line, less the 1.977 s pause",
              Median(toVersion));
  std::printf("  %-50s %8.3f s\n", "baseline: every state replayed", Median(replayAnimation));
  std::printf("  %-50s %8.4f    goal <= 0.005\n", "cpu seconds per wall second, animation", cpu);
  std::printf("  %-50s %8.4f    (%zu writes)\n", "baseline: every state replayed", everyStateCpu,
              nominal.frames);
  std::printf("  %-50s %8.2f    goal <= 0.6\n", "ratio to that baseline", Median(toEveryState));
  std::printf("  %-50s %8.4f    (%zu writes)\n", "baseline: the paced frames replayed", pacedCpu,
              pacedNominal.frames);
  std::printf("  %-50s %8.2f\n", "ratio to that baseline", Median(toPaced));
  const double floor = Median(floorCpu);
  std::printf("  %-50s %8.4f    (%ld writes)\n", "baseline: 120 Hz floor, fewest bytes, ppoll",
              floor, floorFrames);
  std::printf("  %-50s %8.2f    goal <= 1.3\n", "ratio to that baseline", Median(toFloor));
  std::sort(toFloor.begin(), toFloor.end());
  if (!toFloor.empty()) {
    std::printf("  %-50s %8.2f .. %.2f\n", "  the middle half of the trials",
                toFloor[toFloor.size() / 4], toFloor[toFloor.size() * 3 / 4]);
  }
  std::printf("  %-50s %8.4f\n", "cpu seconds per wall second, the pause", Median(pauseCpu));
  std::printf("  %-50s %8.4f\n", "cpu seconds per wall second, whole short run", Median(wholeCpu));
  if (instructions.empty()) {
    std::printf(
        "  title instructions under callgrind: not measured (apt-get install -y valgrind)\n");
  } else {
    std::printf("  %-50s %8.2f M  goal <= 8 M (median of %zu)\n",
                "title instructions under callgrind", Median(instructions) / 1e6,
                instructions.size());
  }
  return 0;
}
