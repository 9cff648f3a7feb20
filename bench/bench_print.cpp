// Printing through the print service, each figure beside a baseline taken in the same run:
// from "y" at the print question to the question of another team on screen, with the default
// destination a capture queue of a scheduler of the benchmark's own, beside the same with the
// sheet going to a file; and start-up to the first frame with that print service in place,
// beside a trivial program that draws one frame.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench/road.h"
#include "support/files.h"
#include "support/pty_harness.h"
#include "support/test_scheduler.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* ColourQuestion = "Color or Monocrome Display (C/m) ?";
constexpr const char* ForcePrompt = "Desired force level :";
constexpr const char* PrintQuestion = "Do you wish to print this team (y/N) ?";
constexpr const char* AnotherTeamQuestion = "Do you want to make another team (y/N) ?";
constexpr int Samples = 10;
constexpr int StartSamples = 30;
constexpr double PrintGoal = 0.5;  // seconds
constexpr double StartRatioGoal = 1.3;

// The road from the force level to the print question: everything but its last two answers.
const std::string ToPrintQuestion(RoadAfterAnswer.substr(0, RoadAfterAnswer.size() - 2));

// A session of the program kept at the force level between rounds.
class PrintingSession {
 public:
  explicit PrintingSession(const EnvironmentChanges& environment)
      : session_(ProgramPath(), Options(environment)) {}

  bool ToForceLevel() {
    if (!session_.WaitForText(ColourQuestion)) return false;
    session_.SendKeys("c");
    return session_.WaitForText(ForcePrompt, 30s);
  }

  // One team to its print question, then "y": seconds until the next question is on screen,
  // -1 when it never showed. Leaves the program at the force level of another team.
  double TimePrinting() {
    session_.SendKeys(ToPrintQuestion);
    if (!session_.WaitUntil([this] { return session_.Row(4) == PrintQuestion; }) ||
        !session_.WaitUntilWaiting()) {
      return -1;
    }
    const auto t0 = BenchClock::now();
    session_.SendKeys("y");
    if (!session_.WaitUntil([this] { return session_.Row(4) == AnotherTeamQuestion; }, 30s))
      return -1;
    const double seconds = Seconds(BenchClock::now() - t0);
    session_.SendKeys("y");
    return session_.WaitForText(ForcePrompt) ? seconds : -1;
  }

 private:
  static PtyOptions Options(const EnvironmentChanges& environment) {
    PtyOptions options;
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return options;
  }
  PtySession session_;
};

double StartUp(const std::string& binary, const EnvironmentChanges& environment) {
  PtyOptions options;
  options.environment.insert(options.environment.end(), environment.begin(), environment.end());
  const auto t0 = BenchClock::now();
  PtySession session(binary, options);
  if (!session.WaitForText(ColourQuestion)) return -1;
  return Seconds(BenchClock::now() - t0);
}

void Line(const char* name, const std::vector<double>& samples, double scale, const char* unit) {
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  std::printf("  %-44s %9.3f %s  (%.3f-%.3f)\n", name, Median(samples) * scale, unit,
              sorted.empty() ? 0 : sorted.front() * scale,
              sorted.empty() ? 0 : sorted.back() * scale);
}

int Run() {
  TestScheduler cups;
  cups.Start();
  cups.AddCaptureQueue("sheets");
  cups.Tool("lpadmin", {"-d", "sheets"});
  EnvironmentChanges byDefault = cups.Environment();
  byDefault.emplace_back("TEAMCOST_PRINTER", std::nullopt);
  TempDir dir;
  EnvironmentChanges toFile = cups.Environment();
  toFile.emplace_back("TEAMCOST_PRINTER", dir.Path("sheets.txt"));

  // ---- "y" to the next question ----
  PrintingSession service(byDefault);
  PrintingSession file(toFile);
  if (!service.ToForceLevel() || !file.ToForceLevel()) {
    std::printf("bench_print: the program did not reach the force level\n");
    return 1;
  }
  std::vector<double> serviceTimes, fileTimes;
  for (int i = -1; i < Samples; ++i) {  // the first round warms up
    const double s = service.TimePrinting();
    const double f = file.TimePrinting();
    if (s < 0 || f < 0) {
      std::printf("bench_print: lost the road at round %d\n", i + 2);
      return 1;
    }
    if (i >= 0) {
      serviceTimes.push_back(s);
      fileTimes.push_back(f);
    }
  }
  cups.WaitUntilNoJobs();
  const std::string captured = cups.Captured("sheets");
  const std::string filed = ReadFileBytes(dir.Path("sheets.txt"));
  std::printf("\"y\" at the print question to the next question on screen, median of %d (range)\n",
              Samples);
  Line("the print service's default (a capture queue)", serviceTimes, 1e3, "ms");
  Line("a file", fileTimes, 1e3, "ms");
  std::printf("  %-44s %9.3f s   goal <= %.1f s\n", "print service", Median(serviceTimes),
              PrintGoal);
  std::printf("  %-44s %9zu / %zu bytes\n", "captured / filed", captured.size(), filed.size());

  // ---- Start-up ----
  std::vector<double> program, baseline;
  StartUp(ProgramPath(), byDefault);  // warm the caches for both
  StartUp(BaselinePath(), {});
  for (int i = 0; i < StartSamples; ++i) {
    const double b = StartUp(BaselinePath(), {});
    const double p = StartUp(ProgramPath(), byDefault);
    if (b > 0 && p > 0) {
      baseline.push_back(b);
      program.push_back(p);
    }
  }
  std::printf("start-up to the first complete frame, print service in place, median of %zu\n",
              program.size());
  Line("teamcost", program, 1e3, "ms");
  Line("baseline: one 80x25 frame", baseline, 1e3, "ms");
  const double ratio = Median(baseline) > 0 ? Median(program) / Median(baseline) : 0.0;
  std::printf("  %-44s %9.2f    goal <= %.1f\n", "ratio", ratio, StartRatioGoal);
  return 0;
}

}  // namespace

int main() {
  try {
    return Run();
  } catch (const std::exception& e) {
    std::printf("bench_print: %s\n", e.what());
    return 1;
  }
}
