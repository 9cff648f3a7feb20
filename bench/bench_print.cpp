// Printing through the print service, each figure beside a baseline taken in the same run:
// from "y" at the print question to the question of another team on screen, for queues of a
// scheduler of the benchmark's own (an idle one, one kept busy by a job ahead on a printer
// that takes 3 s a job, and a driverless printer), beside the same with the sheet going to a
// file; and start-up to the first frame with that print service in place, beside a trivial
// program that draws one frame.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/road.h"
#include "support/everywhere_printer.h"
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
constexpr double PrintGoal = 0.050;  // seconds, for each queue
constexpr double StartRatioGoal = 1.3;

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
    session_.SendKeys(RoadToPrintQuestion);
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

EnvironmentChanges PrintingTo(const TestScheduler& cups, const std::optional<std::string>& where) {
  EnvironmentChanges environment = cups.Environment();
  environment.emplace_back("TEAMCOST_PRINTER", where);
  return environment;
}

int Run() {
  TestScheduler cups;
  cups.Start();
  cups.AddCaptureQueue("sheets");
  cups.AddCaptureQueue("busy", TestScheduler::CaptureKind::PassThrough, CapturePace{3, 0, 0});
  cups.Tool("lpadmin", {"-d", "sheets"});
  EverywherePrinter printer;
  printer.Start();
  cups.AddQueue("eve", printer.Uri(), "everywhere");
  const EnvironmentChanges byDefault = PrintingTo(cups, std::nullopt);
  TempDir dir;

  // ---- "y" to the next question ----
  struct Destination {
    const char* name;
    PrintingSession session;
    std::vector<double> times;
    std::function<void()> before;  // before each sheet
  };
  Destination destinations[] = {
      {"an idle queue (the default, a capture queue)", PrintingSession(byDefault), {}, {}},
      {"a queue busy with a job ahead (3 s a job)",
       PrintingSession(PrintingTo(cups, "busy")),
       {},
       [&cups] { cups.JobAhead("busy"); }},
      {"a driverless printer (ippeveprinter)", PrintingSession(PrintingTo(cups, "eve")), {}, {}},
      {"a file", PrintingSession(PrintingTo(cups, dir.Path("sheets.txt"))), {}, {}},
  };
  for (Destination& d : destinations) {
    if (!d.session.ToForceLevel()) {
      std::printf("bench_print: the program did not reach the force level\n");
      return 1;
    }
  }
  for (int i = -1; i < Samples; ++i) {  // the first round warms up
    for (Destination& d : destinations) {
      if (d.before) d.before();
      const double t = d.session.TimePrinting();
      if (t < 0) {
        std::printf("bench_print: lost the road at round %d (%s)\n", i + 2, d.name);
        return 1;
      }
      if (i >= 0) d.times.push_back(t);
    }
  }
  cups.WaitUntilNoJobs(std::chrono::milliseconds(2000));
  const std::string captured = cups.Captured("sheets");
  const std::string filed = ReadFileBytes(dir.Path("sheets.txt"));
  std::printf("\"y\" at the print question to the next question on screen, median of %d (range)\n",
              Samples);
  for (const Destination& d : destinations) Line(d.name, d.times, 1e3, "ms");
  for (const Destination& d : destinations) {
    if (std::string(d.name) == "a file") continue;
    std::printf("  %-44s %9.1f ms  goal <= %.0f ms, %.1f times the file's\n",
                std::string(d.name).substr(0, 44).c_str(), Median(d.times) * 1e3, PrintGoal * 1e3,
                Median(d.times) / Median(destinations[3].times));
  }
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
