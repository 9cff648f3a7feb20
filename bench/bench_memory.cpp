// Peak resident memory of the real program over the whole road of one team in a
// pseudo-terminal, beside a trivial program that draws one 80x25 frame.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench/road.h"
#include "support/pty_harness.h"

namespace {

constexpr const char* Question = "Color or Monocrome Display (C/m) ?";
constexpr const char* LastQuestion = "Do you want to make another team (y/N) ?";
constexpr const char* TimeProgram = "/usr/bin/time";

// A field of /proc/<pid>/status in KiB, -1 when absent.
long StatusKib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

struct Peak {
  long highWater = -1;  // VmHWM just before the last key, KiB
  long byTime = -1;     // the largest resident set /usr/bin/time saw over the whole run, KiB
};

// Runs `binary` in a pty (under `time` when `timeFile` is given) to its last question, where
// the high-water mark is read, then gives the last key.
long RunToLastKey(const std::string& binary, bool road, const std::string& timeFile) {
  PtyOptions options;
  std::string program = binary;
  if (!timeFile.empty()) {
    options.arguments = {"-f", "%M", "-o", timeFile, binary};
    program = TimeProgram;
  }
  PtySession session(program, options);
  if (!session.WaitForText(Question, std::chrono::seconds(20))) return -1;
  const std::string keys = RoadKeys('c');
  if (road) {
    session.SendKeys(keys.substr(0, keys.size() - 1));
    if (!session.WaitForText(LastQuestion, std::chrono::seconds(30))) return -1;
  }
  long highWater = -1;
  if (timeFile.empty() && session.WaitUntilWaiting()) highWater = StatusKib(session.Pid(), "VmHWM");
  // The baseline reads its key a line at a time.
  session.SendKeys(road ? keys.substr(keys.size() - 1) : "\r");
  if (session.WaitExit() != 0) return -1;
  return highWater;
}

long ReadTimeFile(const std::string& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  try {
    return std::stol(last);
  } catch (...) {
    return -1;
  }
}

Peak Measure(const std::string& binary, bool road) {
  Peak peak;
  peak.highWater = RunToLastKey(binary, road, "");
  if (access(TimeProgram, X_OK) == 0) {
    char dir[] = "/tmp/teamcost-bench-XXXXXX";
    if (mkdtemp(dir)) {
      const std::string file = std::string(dir) + "/rss";
      RunToLastKey(binary, road, file);
      peak.byTime = ReadTimeFile(file);
      unlink(file.c_str());
      rmdir(dir);
    }
  }
  return peak;
}

void Line(const char* name, long kib, const char* goal) {
  if (kib < 0) {
    std::printf("  %-46s %9s\n", name, "n/a");
  } else {
    std::printf("  %-46s %7.2f MiB  %s\n", name, static_cast<double>(kib) / 1024.0, goal);
  }
}

}  // namespace

int main() {
  const Peak program = Measure(ProgramPath(), true);
  const Peak baseline = Measure(BaselinePath(), false);
  std::printf("peak resident memory, whole road of one team in a pty\n");
  Line("teamcost, VmHWM at the last question", program.highWater, "goal < 4 MiB");
  Line("teamcost, whole run (/usr/bin/time %M)", program.byTime, "goal < 4 MiB");
  Line("baseline: one 80x25 frame, VmHWM", baseline.highWater, "");
  Line("baseline: one 80x25 frame (/usr/bin/time %M)", baseline.byTime, "");
  return 0;
}
