/*
 * Runs the program headless on a scripted backend and gathers its frames and counts. RecordRoad
 * types all the keys ahead, lets RunProgram return, and only then collects the results. The other
 * functions give the benchmarks seconds, medians and program paths.
 */
#include "bench/road.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app/driver.h"
#include "printer/printer.h"
#include "support/scripted_backend.h"

namespace {

// The road never prints; a printer that takes bytes and keeps none is enough.
class NullPrinterDevice : public PrinterDevice {
 public:
  void Open() override {}
  void Send(unsigned char) override {}
  void Close() override {}
};

}  // namespace

std::string RoadKeys(char answer) {
  return answer + RoadToEnd;
}

HeadlessRoad RecordRoad(const std::string& keys) {
  ScriptedBackend backend;
  return RecordRoad(keys, backend);
}

HeadlessRoad RecordRoad(const std::string& keys, ScriptedBackend& backend) {
  backend.recordFrames = true;
  backend.TypeAhead(keys);
  long waits = 0;
  backend.onKeyWait = [&waits](ScriptedBackend&) { ++waits; };
  Printer printer(std::make_unique<NullPrinterDevice>());
  RunProgram(backend, printer);
  HeadlessRoad road;
  // The frames are moved out, so a caller that passed its own backend must read them from the
  // result.
  road.frames = std::move(backend.frames);
  road.framePalettes = std::move(backend.framePalettes);
  road.presents = backend.presents;
  road.changedPresents = backend.changedPresents;
  road.keysLeft = static_cast<int>(backend.KeysLeft());
  // Every key answered a question and no question went without one.
  road.finished = backend.finished && road.keysLeft == 0 && waits == backend.keysRead;
  return road;
}

double Seconds(BenchClock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Works on its own copy, since sorting reorders it. An even count averages the middle two, so {4,
// 1, 3, 2} gives 2.5.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The first match wins, so the order of the directories matters. For "/usr/bin:/bin" start goes
  // 0, 9, 14, and 14 is past the length of 13, which ends the search.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

std::string ProgramPath() {
  return TEAMCOST_BINARY;
}

std::string BaselinePath() {
  return BASELINE_FRAME_BINARY;
}

std::string ReplayPath() {
  return BASELINE_REPLAY_BINARY;
}

std::string FloorPath() {
  return BASELINE_FLOOR_BINARY;
}
