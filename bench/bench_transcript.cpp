// The transcript at the speed of its bytes: the program writing the transcript of 10,000 road
// teams into a pipe, beside cat writing the same bytes into a pipe, trial by trial; and its
// peak memory for 10,000 teams beside one team.
//   bench_transcript [PROGRAM]   measures another build of the program beside the same baseline
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/road.h"
#include "support/files.h"
#include "support/process.h"

namespace {

constexpr int Teams = 10000;
constexpr int Trials = 7;

// The road team `teams` times over: after each but the last, "y" to another team.
std::string TeamsKeys(int teams) {
  std::string keys = "c";
  for (int i = 1; i < teams; ++i) keys += RoadToPrintQuestion + "n" + "y";
  return keys + RoadToEnd;
}

struct Run {
  bool ok = false;
  double seconds = 0;  // from the start to the end of the output and of the process
  double cpu = 0;      // the process's own, user and system
  long bytes = 0;
  long frames = 0;   // transcript frames, each ended by a line holding a form feed
  long peakKib = 0;  // the process's largest resident set
};

// `program` with standard input from `input` and standard output into a pipe that is read
// to its end here, in a UTF-8 locale; what it writes is also kept in the file `copy`, when
// one is named, by a reader that keeps nothing in memory.
Run IntoPipe(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& input, const std::string& copy = "") {
  Run run;
  const int copyFd = copy.empty() ? -1 : open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int pipeFds[2];
  if ((!copy.empty() && copyFd < 0) || pipe(pipeFds) != 0) return run;
  const BenchClock::time_point start = BenchClock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(pipeFds[1], STDOUT_FILENO) < 0) _exit(127);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (copyFd >= 0) close(copyFd);
    PrepareChild({{"LC_ALL", "C.UTF-8"}, {"TERM", "xterm"}});
    ExecProgram(program, arguments);
  }
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return run;
  }
  static char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.bytes += n;
    // The screen's text never holds a form feed: each is a frame's last line.
    const char* end = buffer + n;
    for (const char* at = buffer; (at = static_cast<const char*>(std::memchr(at, '\f', end - at)));
         ++at)
      ++run.frames;
    if (copyFd >= 0 && write(copyFd, buffer, static_cast<std::size_t>(n)) != n) run.bytes = -1;
  }
  close(pipeFds[0]);
  if (copyFd >= 0 && close(copyFd) != 0) run.bytes = -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = Seconds(BenchClock::now() - start);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  run.cpu = s(usage.ru_utime) + s(usage.ru_stime);
  run.peakKib = usage.ru_maxrss;
  run.ok = StatusOf(status) == 0 && run.bytes > 0;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : ProgramPath();
  const std::string cat = FindInPath("cat");
  if (cat.empty()) {
    std::printf("bench_transcript: no cat to compare with\n");
    return 1;
  }
  const TempDir dir;
  const std::string manyKeys = dir.Path("keys");
  const std::string oneKeys = dir.Path("one");
  const std::string transcript = dir.Path("transcript");
  WriteFileBytes(manyKeys, TeamsKeys(Teams));
  WriteFileBytes(oneKeys, TeamsKeys(1));
  // The bytes cat writes: one transcript of the teams, as the program wrote it.
  const Run first = IntoPipe(program, {}, manyKeys, transcript);
  const Run one = IntoPipe(program, {}, oneKeys);

  std::vector<double> seconds, catSeconds, ratios, cpuRatios;
  long peakKib = first.peakKib;
  for (int i = 0; first.ok && i < Trials; ++i) {
    const Run run = IntoPipe(program, {}, manyKeys);
    const Run copy = IntoPipe(cat, {}, transcript);
    // The hit points come from the time of day: the digits differ, the frames do not.
    if (!run.ok || !copy.ok || run.frames != first.frames || copy.bytes != first.bytes) {
      std::printf("bench_transcript: trial %d did not give the same transcript\n", i + 1);
      continue;
    }
    seconds.push_back(run.seconds);
    catSeconds.push_back(copy.seconds);
    ratios.push_back(run.seconds / copy.seconds);
    cpuRatios.push_back(run.cpu / std::max(copy.cpu, 1e-3));
    peakKib = std::max(peakKib, run.peakKib);
  }
  if (ratios.empty() || !one.ok) {
    std::printf("bench_transcript: the runs did not reach their end\n");
    return 0;
  }

  std::printf(
      "transcript of %d road teams into a pipe, beside cat of the same bytes into a "
      "pipe; medians of %zu trials (ratios: of each trial's)\n",
      Teams, ratios.size());
  std::printf("  %-46s %9.1f MB, %ld frames\n", "the transcript", first.bytes / 1e6, first.frames);
  std::printf("  %-46s %9.3f s\n", "teamcost < keys | reader", Median(seconds));
  std::printf("  %-46s %9.3f s\n", "baseline: cat transcript | reader", Median(catSeconds));
  std::printf("  %-46s %9.1f    goal <= 15\n", "ratio to that baseline", Median(ratios));
  std::sort(ratios.begin(), ratios.end());
  std::printf("  %-46s %9.1f .. %.1f\n", "  the lowest and highest trials", ratios.front(),
              ratios.back());
  std::printf("  %-46s %9.1f\n", "processor time, ratio to cat's", Median(cpuRatios));
  std::printf("  %-46s %9.2f MiB\n", "peak resident memory, one team", one.peakKib / 1024.0);
  std::printf("  %-46s %9.2f MiB  goal: as for one team\n", "peak resident memory, 10,000 teams",
              peakKib / 1024.0);
  return 0;
}
