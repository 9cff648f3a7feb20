// write(2) calls the real program makes on its terminal over the whole road of one team, set
// against the frames that changed something when the same keys run headless: one write per
// changed frame, none for a frame that changed nothing, and one more at the end of the run.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "road.h"
#include "support/pty_harness.h"

namespace {

constexpr const char* Question = "Color or Monocrome Display (C/m) ?";

std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

struct WriteCounts {
  long toScreen = 0;  // write(2) on descriptor 1
  long empty = 0;     // of those, asking to write nothing
  long partial = 0;   // returned less than asked
  long failed = 0;
};

WriteCounts CountWrites(const std::string& trace) {
  // 1234  write(1, ""..., 123)   = 123
  static const std::regex Call(R"(write\((\d+), .*, (\d+)\)\s+= (-?\d+))");
  WriteCounts counts;
  std::ifstream in(trace);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (!std::regex_search(line, m, Call) || m[1] != "1") continue;
    const long asked = std::stol(m[2]);
    const long done = std::stol(m[3]);
    ++counts.toScreen;
    if (asked == 0) ++counts.empty;
    if (done < 0) {
      ++counts.failed;
    } else if (done < asked) {
      ++counts.partial;
    }
  }
  return counts;
}

}  // namespace

int main() {
  const std::string keys = RoadKeys('c');
  const HeadlessRoad road = RecordRoad(keys);
  if (!road.finished) std::printf("warning: the headless road did not end with its keys\n");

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
  options.arguments = {"-f", "-qq", "-e", "trace=write", "-e",         "signal=none",
                       "-s", "0",   "-o", trace,         ProgramPath()};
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
  const WriteCounts counts = CountWrites(trace);
  unlink(trace.c_str());
  rmdir(dir);
  if (status != 0) std::printf("warning: the traced run ended with status %d\n", status);

  // The last write ends the run: the cursor shown again and the colours reset.
  const long frameWrites = counts.toScreen - 1;
  std::printf("whole road of one team, colour, keys \"%s\"\n", keys.c_str());
  std::printf("  %-44s %8ld\n", "presents (headless)", road.presents);
  std::printf("  %-44s %8ld\n", "  that changed something", road.changedPresents);
  std::printf("  %-44s %8ld\n", "  that changed nothing", road.presents - road.changedPresents);
  std::printf("  %-44s %8ld\n", "write(2) on the terminal (real, in a pty)", counts.toScreen);
  std::printf("  %-44s %8ld\n", "  for frames (all but the end of the run)", frameWrites);
  std::printf("  %-44s %8ld   goal 0\n", "  empty / partial / failed writes",
              counts.empty + counts.partial + counts.failed);
  std::printf("  %-44s %8.3f   goal 1.000\n", "frame writes per changed frame",
              road.changedPresents > 0
                  ? static_cast<double>(frameWrites) / static_cast<double>(road.changedPresents)
                  : 0.0);
  std::printf("  %-44s %8ld   goal 0\n", "frame writes minus changed frames",
              frameWrites - road.changedPresents);
  return 0;
}
