// Processor time the program spends per second of wall time while the title animation runs
// in a pseudo-terminal, beside replays by a program that does nothing but write frames at
// their moments and sleep in between: every state the console presents, as the program wrote
// them before its frames were paced, and the states the frame pacer lets through; and how
// long the animation takes against the time its delay counts stand for.
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/intro.h"
#include "console/console.h"
#include "paced_backend.h"
#include "road.h"
#include "support/pty_harness.h"
#include "support/scripted_backend.h"
#include "terminal/renderer.h"

namespace {

constexpr const char* Question = "Color or Monocrome Display (C/m) ?";
constexpr const char* LastTitleLine = "CONSTRUCTION AND COST";
constexpr const char* VersionLine = "v.1.00  23 March 1992";
// The 2-second pause before the version line: 36 clock ticks of 65536/1193180 s.
constexpr double PauseSeconds = 36 * 65536.0 / 1193180.0;
constexpr int Runs = 5;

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

// The program and the replays run side by side, started by the same key, so that all meet
// the machine as it is at that moment; each sleeps nearly all the time.
void MeasureSideBySide(const std::vector<std::string>& recordings, IntroRun& program,
                       std::vector<IntroRun>& replays) {
  const double childrenBefore = ChildrenCpuSeconds();
  const auto started = BenchClock::now();
  PtySession run(ProgramPath());
  std::vector<std::unique_ptr<PtySession>> copies;
  for (const std::string& recording : recordings) {
    PtyOptions replay;
    replay.environment = {};
    replay.arguments = {recording};
    copies.push_back(std::make_unique<PtySession>(ReplayPath(), replay));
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
  run.SendKeys(RoadAfterAnswer);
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

}  // namespace

int main() {
  char dir[] = "/tmp/teamcost-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string everyState = std::string(dir) + "/title";
  const std::string paced = std::string(dir) + "/paced";
  const Animation nominal = RecordTitle(everyState);
  const Animation pacedNominal = RecordPacedTitle(paced);

  std::vector<double> animation, toVersion, cpuPerSecond, pauseCpu, wholeCpu;
  std::vector<double> replayAnimation, replayCpu, pacedReplayCpu;
  for (int i = 0; i < Runs; ++i) {
    IntroRun run;
    std::vector<IntroRun> replays;
    MeasureSideBySide({everyState, paced}, run, replays);
    if (!run.ok || replays.size() != 2 || !replays[0].ok || !replays[1].ok) {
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
  }
  unlink(everyState.c_str());
  unlink(paced.c_str());
  rmdir(dir);

  const double cpu = Median(cpuPerSecond);
  const double everyStateCpu = Median(replayCpu);
  const double pacedCpu = Median(pacedReplayCpu);
  std::printf("title animation in a pty, median of %zu runs\n", animation.size());
  std::printf("  %-50s %8.3f s  goal 2.4 s +-10%% (delay counts: %.3f s)\n",
              "answer to last title letter settled", Median(animation), nominal.seconds);
  std::printf("  %-50s %8.3f s\n", "answer to version line, less the 1.977 s pause",
              Median(toVersion));
  std::printf("  %-50s %8.3f s\n", "baseline: every state replayed", Median(replayAnimation));
  std::printf("  %-50s %8.4f    goal <= 0.005\n", "cpu seconds per wall second, animation", cpu);
  std::printf("  %-50s %8.4f    (%zu writes)\n", "baseline: every state replayed", everyStateCpu,
              nominal.frames);
  std::printf("  %-50s %8.2f    goal <= 0.6\n", "ratio to that baseline",
              everyStateCpu > 0 ? cpu / everyStateCpu : 0.0);
  std::printf("  %-50s %8.4f    (%zu writes)\n", "baseline: the paced frames replayed", pacedCpu,
              pacedNominal.frames);
  std::printf("  %-50s %8.2f\n", "ratio to that baseline", pacedCpu > 0 ? cpu / pacedCpu : 0.0);
  std::printf("  %-50s", "each run: teamcost / every state / paced");
  for (std::size_t i = 0; i < cpuPerSecond.size(); ++i) {
    std::printf(" %.4f/%.4f/%.4f", cpuPerSecond[i], replayCpu[i], pacedReplayCpu[i]);
  }
  std::printf("\n");
  std::printf("  %-50s %8.4f\n", "cpu seconds per wall second, the pause", Median(pauseCpu));
  std::printf("  %-50s %8.4f\n", "cpu seconds per wall second, whole short run", Median(wholeCpu));
  return 0;
}
