// Printing through the print service, each figure beside a baseline taken in the same run:
// from "y" at the print question to the question of another team on screen, for queues of a
// scheduler of the benchmark's own (an idle one, one kept busy by a job ahead on a printer
// that takes 3 s a job, and a driverless printer), beside the same with the sheet going to a
// file; and start-up to the first frame with that print service in place, beside a trivial
// program that draws one frame. Then the print service's word under lost and slow answers: a
// tally of random trials through links that delay and drop the scheduler's answers (a sheet
// printed though the user was told it failed, two sheets for one team, a sheet told printed
// that never came), and the helper beside lp on the same slow links.
#include <cups/ipp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/road.h"
#include "printer/device_choice.h"
#include "printer/print_contract.h"
#include "support/everywhere_printer.h"
#include "support/files.h"
#include "support/process_table.h"
#include "support/pty_harness.h"
#include "support/slow_link.h"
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
constexpr int Trials = 200;
constexpr int TrialsAtOnce = 8;
constexpr int DropPercent = 12;                       // of the connections
constexpr std::chrono::milliseconds MostDelay{3000};  // each connection's, drawn from 0 to it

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

// ---- Random trials ----

// One team's sheet, told apart from every other trial's and attempt's.
std::string TrialSheet(int trial, int attempt) {
  return "Trial " + std::to_string(trial) + " attempt " + std::to_string(attempt) +
         "\r\nCost =  2800     AMVP =  42000 \r\n";
}

// One run of the helper as the program runs it, through `server`.
struct Attempt {
  bool printed = false;
  double seconds = 0;  // from its start to its end
  std::string trace;   // what the helper saw
};

Attempt PrintThrough(const TestScheduler& cups, const std::string& server, const std::string& sheet,
                     const std::string& marker) {
  RedirectOptions options;
  options.input = sheet;
  options.arguments = {"trials"};
  options.environment = cups.Environment();
  options.environment.emplace_back("CUPS_SERVER", server);
  options.environment.emplace_back("TEAMCOST_BENCH_TRIAL", marker);
  options.environment.emplace_back("TEAMCOST_PRINT_TRACE", "1");
  options.limit = PrintServiceDeadline + PrintServiceKillMargin;
  const auto t0 = BenchClock::now();
  const RedirectedRun run = RunRedirected(FindPrintHelper(ProgramPath()), options);
  return {run.status == PrintedStatus && run.output == std::string(PrintedAnswer) + "\n",
          Seconds(BenchClock::now() - t0), run.errors};
}

struct Tally {
  int printed = 0, failed = 0;
  int falseFailures = 0, doubles = 0, lost = 0;
  int leftQueued = 0;
  double longestAnswer = 0;  // seconds, from a helper's start to its end
  int cancels = 0;           // in the background
  double longestCancel = 0;  // seconds after its helper's answer
  int cancelsLeft = 0;       // past their lifetime
};

// Each trial: a link of its own whose connections are each late by 0-3 s, 12 % of them
// losing the answer to one of their first five requests once the scheduler has it; the user
// answers yes, and yes again (on a sound link) after a failure. The link stays, as a network
// would, until the cancel the trial left in the background (if any) has ended.
Tally RandomTrials(TestScheduler& cups) {
  std::vector<bool> told(Trials + 1);
  std::vector<std::string> traces(Trials + 1);
  Tally tally;
  std::mutex mutex;
  int next = 1;
  const auto worker = [&] {
    for (;;) {
      int trial;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (next > Trials) return;
        trial = next++;
      }
      SlowLink link(cups.Socket());
      std::mt19937 plans(static_cast<unsigned>(trial) * 7919u);
      std::mutex planning;
      link.PlanConnections([&](int) {
        std::lock_guard<std::mutex> lock(planning);
        SlowLink::ConnectionPlan plan;
        plan.delay = std::chrono::milliseconds(
            std::uniform_int_distribution<long>(0, MostDelay.count())(plans));
        if (std::uniform_int_distribution<int>(1, 100)(plans) <= DropPercent)
          plan.loseAnswerOf = std::uniform_int_distribution<int>(1, 5)(plans);
        return plan;
      });
      const std::string marker = "teamcost-bench-trial-" + std::to_string(trial);
      const Attempt first = PrintThrough(cups, link.Socket(), TrialSheet(trial, 1), marker);
      std::string trace = first.trace;
      double longest = first.seconds;
      if (!first.printed) {
        const Attempt again = PrintThrough(cups, cups.Socket(), TrialSheet(trial, 2), marker);
        trace += "-- yes again --\n" + again.trace;
        longest = std::max(longest, again.seconds);
      }
      const auto answered = BenchClock::now();
      const auto running = [&marker] {
        return !ProcessesWith("TEAMCOST_BENCH_TRIAL=" + marker).empty();
      };
      const bool cancelling = running();
      if (cancelling) {
        PollUntil([&] { return !running(); }, BackgroundCancelLifetime + 10s, 50ms);
      }
      const double cancel = Seconds(BenchClock::now() - answered);
      const bool left = running();
      std::lock_guard<std::mutex> lock(mutex);
      told[static_cast<std::size_t>(trial)] = first.printed;
      traces[static_cast<std::size_t>(trial)] = trace;
      tally.longestAnswer = std::max(tally.longestAnswer, longest);
      if (cancelling) {
        ++tally.cancels;
        tally.longestCancel = std::max(tally.longestCancel, cancel);
      }
      if (left) ++tally.cancelsLeft;
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < TrialsAtOnce; ++i) workers.emplace_back(worker);
  for (std::thread& w : workers) w.join();

  cups.WaitUntilNoJobs(std::chrono::milliseconds(60000));
  const std::string left = cups.UnfinishedJobs("trials");
  tally.leftQueued =
      left.empty() ? 0 : static_cast<int>(std::count(left.begin(), left.end(), ' ')) + 1;
  // What the helpers saw of the jobs left, and of those whose id they never learnt.
  for (int trial = 1; trial <= Trials && !left.empty(); ++trial) {
    const std::string& trace = traces[static_cast<std::size_t>(trial)];
    bool mentioned = trace.find("cancel of job 0 ") != std::string::npos;
    std::istringstream ids(left);
    for (std::string id; ids >> id;)
      mentioned =
          mentioned || trace.find("job " + id.substr(id.rfind('-') + 1) + " ") != std::string::npos;
    if (mentioned) std::printf("  left %s; trial %d:\n%s", left.c_str(), trial, trace.c_str());
  }
  const std::string paper = cups.Captured("trials");
  const auto copies = [&paper](const std::string& sheet) {
    int n = 0;
    for (std::size_t at = paper.find(sheet); at != std::string::npos;
         at = paper.find(sheet, at + sheet.size()))
      ++n;
    return n;
  };
  for (int trial = 1; trial <= Trials; ++trial) {
    const int first = copies(TrialSheet(trial, 1));
    const int again = copies(TrialSheet(trial, 2));
    const bool printed = told[static_cast<std::size_t>(trial)];
    (printed ? tally.printed : tally.failed)++;
    if (!printed && first > 0) ++tally.falseFailures;
    if (first + again > 1) ++tally.doubles;
    if (first + again == 0) ++tally.lost;
  }
  return tally;
}

// ---- The helper beside lp on the same slow link ----

double TimedRun(const std::string& program, const std::vector<std::string>& arguments,
                const EnvironmentChanges& environment, bool& ok) {
  RedirectOptions options;
  options.input = TrialSheet(0, 0);
  options.arguments = arguments;
  options.environment = environment;
  options.limit = std::chrono::milliseconds(60000);
  const auto t0 = BenchClock::now();
  const RedirectedRun run = RunRedirected(program, options);
  ok = run.status == 0;
  return Seconds(BenchClock::now() - t0);
}

void BesideLp(TestScheduler& cups) {
  struct LinkCase {
    const char* name;
    std::chrono::milliseconds delay;
    SlowLink::Pace pace;
  };
  const LinkCase links[] = {
      {"every chunk 0.4 s after the one before", std::chrono::milliseconds(400),
       SlowLink::Pace::EachChunk},
      {"every chunk 0.7 s after the one before", std::chrono::milliseconds(700),
       SlowLink::Pace::EachChunk},
      {"every chunk 0.4 s late", std::chrono::milliseconds(400), SlowLink::Pace::Latency},
      {"every chunk 1 s late", std::chrono::milliseconds(1000), SlowLink::Pace::Latency},
  };
  std::printf("the helper beside lp on the same slow link, seconds (and whether it printed)\n");
  for (const LinkCase& c : links) {
    SlowLink link(cups.Socket(), c.delay, c.pace);
    EnvironmentChanges environment = cups.Environment();
    environment.emplace_back("CUPS_SERVER", link.Socket());
    bool helperOk = false, lpOk = false;
    const double helper =
        TimedRun(FindPrintHelper(ProgramPath()), {"trials"}, environment, helperOk);
    const double lp = TimedRun(FindProgram("lp"), {"-d", "trials"}, environment, lpOk);
    std::printf("  %-44s helper %6.2f s (%s)   lp %6.2f s (%s)\n", c.name, helper,
                helperOk ? "printed" : "failed", lp, lpOk ? "printed" : "failed");
  }
}

// "y" to the next question on each kind of queue, and start-up; false when the program lost
// its road.
bool PrintingAndStartUp(TestScheduler& cups) {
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
      return false;
    }
  }
  for (int i = -1; i < Samples; ++i) {  // the first round warms up
    for (Destination& d : destinations) {
      if (d.before) d.before();
      const double t = d.session.TimePrinting();
      if (t < 0) {
        std::printf("bench_print: lost the road at round %d (%s)\n", i + 2, d.name);
        return false;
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
  return true;
}

// The helper beside lp on slow links, then the random trials.
void LostAndSlow(TestScheduler& cups, bool besideLp) {
  cups.AddCaptureQueue("trials");
  if (besideLp) BesideLp(cups);
  cups.WaitUntilNoJobs(std::chrono::milliseconds(30000));
  unlink(cups.CaptureFile("trials").c_str());
  const auto t0 = BenchClock::now();
  const Tally tally = RandomTrials(cups);
  std::printf("%d random trials (each connection 0-%.0f s late, %d %% losing an answer), %.0f s\n",
              Trials, MostDelay.count() / 1e3, DropPercent, Seconds(BenchClock::now() - t0));
  std::printf("  told printed %d, told failed %d (then yes again on a sound link)\n", tally.printed,
              tally.failed);
  std::printf(
      "  false failures / doubles / lost / left held or queued: %d/%d/%d/%d   goal 0/0/0/0\n",
      tally.falseFailures, tally.doubles, tally.lost, tally.leftQueued);
  std::printf("  longest helper run %.2f s   limit %.1f s (the program's kill)\n",
              tally.longestAnswer,
              std::chrono::duration<double>(PrintServiceDeadline + PrintServiceKillMargin).count());
  std::printf(
      "  cancels in the background %d, the longest ended %.1f s after its answer, "
      "%d outlived %lld s\n",
      tally.cancels, tally.longestCancel, tally.cancelsLeft,
      static_cast<long long>(BackgroundCancelLifetime.count()));
}

// With "trials", the random trials alone.
int Run(bool trialsOnly) {
  TestScheduler cups;
  cups.Start();
  if (!trialsOnly && !PrintingAndStartUp(cups)) return 1;
  LostAndSlow(cups, !trialsOnly);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc == 2 && std::string(argv[1]) == "trials");
  } catch (const std::exception& e) {
    std::printf("bench_print: %s\n", e.what());
    return 1;
  }
}
