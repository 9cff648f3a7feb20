// write(2) calls and bytes the real program sends its terminal, for the title (from the start
// to the credit line) and over the whole road of one team, set against the same keys run
// headless: one write per changed frame, as the program wrote before its frames were paced,
// and the states the frame pacer lets through on the fake clock of the delays.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <utility>

#include "app/intro.h"
#include "bench/paced_backend.h"
#include "bench/road.h"
#include "console/console.h"
#include "support/pty_harness.h"
#include "terminal/renderer.h"

namespace {

constexpr const char* Question = "Color or Monocrome Display (C/m) ?";
constexpr long TitleWritesGoal = 300;

struct Writes {
  long calls = 0;
  long bytes = 0;
};

struct TracedRun {
  Writes title;  // before the second pause: the question, the animation, the version lines
  Writes whole;
  long empty = 0;  // writes asking to write nothing
  long partial = 0;
  long failed = 0;
};

// The trace holds the writes and the waits; the title's two pauses are its only waits of a
// second or more.
TracedRun ReadTrace(const std::string& trace) {
  // 1234  write(1, ""..., 123)   = 123
  static const std::regex Write(R"(write\((\d+), .*, (\d+)\)\s+= (-?\d+))");
  // 1234  ppoll([...], 2, {tv_sec=1, tv_nsec=976000000}, NULL, 8) = 0 (Timeout)
  static const std::regex LongWait(R"(ppoll\(.*\{tv_sec=([1-9]\d*), tv_nsec=\d+\})");
  TracedRun run;
  int longWaits = 0;
  std::ifstream in(trace);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, LongWait)) {
      ++longWaits;
      continue;
    }
    if (!std::regex_search(line, m, Write) || m[1] != "1") continue;
    const long asked = std::stol(m[2]);
    const long done = std::stol(m[3]);
    ++run.whole.calls;
    if (done > 0) run.whole.bytes += done;
    if (longWaits < 2) {
      ++run.title.calls;
      if (done > 0) run.title.bytes += done;
    }
    if (asked == 0) ++run.empty;
    if (done < 0) {
      ++run.failed;
    } else if (done < asked) {
      ++run.partial;
    }
  }
  return run;
}

// One write per changed frame, as before pacing, and the paced writes, both headless.
struct Headless {
  Writes unpaced;
  Writes paced;
  Writes pacedWithSpeaker;  // on a Linux console, each tone brings the screen up to date
};

// `finish`: the run ends there (row, column), as its last write.
Writes Unpaced(const std::vector<Grid>& frames, std::optional<std::pair<int, int>> finish = {}) {
  Renderer renderer;
  Writes w;
  for (const Grid& grid : frames) {
    const std::size_t bytes = renderer.Frame(grid).size();
    if (bytes == 0) continue;
    ++w.calls;
    w.bytes += static_cast<long>(bytes);
  }
  if (finish) {
    ++w.calls;
    w.bytes += static_cast<long>(
        renderer.Finish(finish->first, std::min(finish->second, ScreenColumns)).size());
  }
  return w;
}

Writes Paced(const PacedBackend& backend) {
  Writes w;
  for (const auto& frame : backend.written) {
    ++w.calls;
    w.bytes += static_cast<long>(frame.bytes.size());
  }
  return w;
}

PacedBackend& RunTitle(PacedBackend& backend) {
  backend.recordFrames = true;
  backend.TypeAhead("c");
  Console con(backend);
  RunIntro(con);
  return backend;
}

Headless TitleHeadless() {
  PacedBackend pty, console;
  console.speaker = true;
  RunTitle(pty);
  RunTitle(console);
  return {Unpaced(pty.frames), Paced(pty), Paced(console)};
}

Headless RoadHeadless(const std::string& keys) {
  PacedBackend backend;
  const HeadlessRoad road = RecordRoad(keys, backend);
  if (!road.finished) std::printf("warning: the headless road did not end with its keys\n");
  return {Unpaced(road.frames, std::make_pair(backend.finishRow, backend.finishColumn)),
          Paced(backend),
          {}};
}

void Line(const char* name, long value, const char* goal = "") {
  std::printf("  %-52s %8ld   %s\n", name, value, goal);
}

}  // namespace

int main() {
  const std::string keys = RoadKeys('c');
  const Headless title = TitleHeadless();
  const Headless road = RoadHeadless(keys);

  const std::string strace = FindInPath("strace");
  if (strace.empty()) {
    std::printf("bench_writes: strace not found (apt-get install -y strace); nothing measured\n");
    return 0;
  }
  char dir[] = "/tmp/teamcost-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string trace = std::string(dir) + "/writes";

  PtyOptions options;
  options.arguments = {"-f", "-qq", "-e",  "trace=write,ppoll", "-e", "signal=none", "-s",
                       "0",  "-o",  trace, ProgramPath()};
  int status = -1;
  {
    PtySession session(strace, options);
    // Raw mode is on once the first frame shows; keys typed now are not echoed.
    if (!session.WaitForText(Question, std::chrono::seconds(30))) {
      std::printf("bench_writes: the colour question never showed\n");
      return 1;
    }
    session.SendKeys(keys);
    status = session.WaitExit(std::chrono::seconds(60));
  }
  const TracedRun run = ReadTrace(trace);
  unlink(trace.c_str());
  rmdir(dir);
  if (status != 0) std::printf("warning: the traced run ended with status %d\n", status);

  std::printf("write(2) on the terminal, real program in a pty, colour, keys \"%s\"\n",
              keys.c_str());
  std::printf("title, from the start to the credit line\n");
  char goal[64];
  std::snprintf(goal, sizeof goal, "goal <= %ld", TitleWritesGoal);
  Line("writes", run.title.calls, goal);
  Line("  headless, paced on the fake clock", title.paced.calls);
  Line("  the same on a console with a speaker", title.pacedWithSpeaker.calls);
  Line("  before pacing: one per changed frame", title.unpaced.calls);
  Line("bytes", run.title.bytes);
  Line("  headless, paced on the fake clock", title.paced.bytes);
  Line("  before pacing", title.unpaced.bytes);
  std::printf("whole road of one team\n");
  Line("writes", run.whole.calls);
  Line("  headless, paced on the fake clock", road.paced.calls);
  Line("  before pacing: one per changed frame, one at the end", road.unpaced.calls);
  Line("bytes", run.whole.bytes);
  Line("  headless, paced on the fake clock", road.paced.bytes);
  Line("  before pacing", road.unpaced.bytes);
  Line("empty / partial / failed writes", run.empty + run.partial + run.failed, "goal 0");
  return 0;
}
