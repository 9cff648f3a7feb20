// The whole program printing the road team through a print service of the test's own: where
// the sheet goes, what the report says when it cannot go, and that after every failure the
// team is kept, the question comes again, and answering yes once the fault is gone puts
// exactly one sheet on the printer. Most runs take their keys redirected and are read from
// the transcript; what only a terminal shows (no prompt, the question back in time) runs in a
// pseudo-terminal.
#include <cups/ipp.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/program_session.h"
#include "printer/print_service.h"
#include "support/everywhere_printer.h"
#include "support/process_table.h"
#include "support/slow_link.h"
#include "support/stuck_server.h"
#include "support/test_scheduler.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How much of the scheduler's log a failure shows: its last requests.
constexpr std::size_t LogShown = 8000;

const std::string PrintQuestion = "Do you wish to print this team (y/N) ?";
const std::string AnotherTeamQuestion = "Do you want to make another team (y/N) ?";
const std::string ReportKeyLine = "Hit any key to continue";
const std::string CaptureQueues[] = {"alpha", "beta", "gamma", "delta"};
constexpr const char* DriverlessQueue = "eve";

// Printing never holds the program longer than the helper's deadline and the margin after
// which the program kills it; the question is back within a second of the deadline.
constexpr auto QuestionBackLimit = PrintServiceDeadline + 1s;
constexpr auto RunLimit = 60s;

std::string Report(const std::string& message) {
  return message + " in module TEAMCOST at address 0001:0000";
}

// ---- The print service the program finds ----

// The program finds its print service through CUPS_SERVER, a link that the test points at
// the scheduler, at a socket nobody listens on, or at one that never answers; pointing it
// elsewhere while the program runs removes the fault. The scheduler has the capture queues
// alpha (its default), beta and gamma; delta is added by a test that wants it to appear.
class PrintWorld {
 public:
  PrintWorld() : link_(dir_.Path("cups.sock")) {
    cups_.Start();
    for (const char* queue : {"alpha", "beta", "gamma"}) cups_.AddCaptureQueue(queue);
    cups_.Tool("lpadmin", {"-d", "alpha"});
    PointAtScheduler();
  }

  void PointAt(const std::string& socket) {
    const std::string next = link_ + ".next";
    unlink(next.c_str());
    if (symlink(socket.c_str(), next.c_str()) != 0 || rename(next.c_str(), link_.c_str()) != 0)
      throw std::runtime_error("cannot point " + link_ + " at " + socket);
  }
  void PointAtScheduler() { PointAt(cups_.Socket()); }
  void PointNowhere() { PointAt(dir_.Path("nobody-listens.sock")); }
  void PointAtSilentServer() {
    silent_ = std::make_unique<StuckServer>(StuckServer::Mode::Silent);
    PointAt(silent_->Socket());
  }

  TestScheduler& Cups() { return cups_; }
  // A driverless printer behind the queue "eve", started when first wanted.
  EverywherePrinter& Driverless() {
    if (!driverless_) {
      driverless_ = std::make_unique<EverywherePrinter>();
      driverless_->Start();
      cups_.AddQueue(DriverlessQueue, driverless_->Uri(), "everywhere");
    }
    return *driverless_;
  }

  // The program's environment: this print service, and `settings` over it.
  EnvironmentChanges Environment(const EnvironmentChanges& settings) const {
    EnvironmentChanges environment = cups_.Environment();
    environment.emplace_back("CUPS_SERVER", link_);
    environment.emplace_back("TEAMCOST_PRINTER", std::nullopt);
    environment.insert(environment.end(), settings.begin(), settings.end());
    return environment;
  }

  // Where `sheet` went once every job is done: "alpha", "beta*2" (two copies), "eve" (one
  // job the driverless printer completed), joined by "+"; "?" for a queue that holds
  // something other than whole copies of the sheet.
  std::string PrintedOn(const std::string& sheet) {
    EXPECT_TRUE(cups_.WaitUntilNoJobs()) << "left queued: " << cups_.UnfinishedJobs();
    std::vector<std::string> where;
    for (const std::string& queue : CaptureQueues) {
      const std::string got = cups_.Captured(queue);
      if (got.empty()) continue;
      const int copies = CopiesOf(sheet, got);
      if (copies < 0) {
        where.push_back(queue + "?");
        ADD_FAILURE() << queue << " got:\n" << got << "\nwanted:\n" << sheet;
      } else {
        where.push_back(copies == 1 ? queue : queue + "*" + std::to_string(copies));
      }
    }
    if (driverless_) {
      PollUntil([this] { return driverless_->Idle(); });
      const int jobs = driverless_->CompletedJobs();
      if (jobs > 0) {
        where.push_back(jobs == 1 ? std::string(DriverlessQueue)
                                  : std::string(DriverlessQueue) + "*" + std::to_string(jobs));
      }
    }
    std::string text;
    for (const std::string& w : where) text += (text.empty() ? "" : "+") + w;
    return text;
  }

 private:
  TempDir dir_;
  std::string link_;
  TestScheduler cups_;
  std::unique_ptr<StuckServer> silent_;
  std::unique_ptr<EverywherePrinter> driverless_;
};

// ---- The road with redirected keys ----

struct RoadRun {
  RedirectedRun run;
  std::vector<std::vector<std::string>> frames;
  int hitPoints = -1;
  std::vector<std::string> reports;  // each report's line, in order
  bool askedAgain = true;            // after each report the question came below it
  Clock::duration reportAfter{};     // from the print question to the first report
};

// The road team to its print question, answered yes. When `removeFault` is given, the run
// waits at the report for it to be carried out, gives the report its key and answers yes
// again; either way "no" to another team ends the run.
RoadRun RunTheRoad(const EnvironmentChanges& environment,
                   const std::function<void()>& removeFault = {}) {
  RedirectOptions options;
  options.input = RoadKeys + "y";
  options.inputFrom = InputFrom::Pipe;
  options.environment.insert(options.environment.end(), environment.begin(), environment.end());
  options.limit = RunLimit;
  Clock::time_point asked, reported;
  if (removeFault) {
    options.later = {{PrintQuestion, [&asked] { asked = Clock::now(); }, ""},
                     {ReportKeyLine,
                      [&reported, &removeFault] {
                        reported = Clock::now();
                        removeFault();
                      },
                      "Xyn"}};
  } else {
    options.input += "n";
  }
  RoadRun road;
  road.run = RunRedirected(Program, options);
  road.reportAfter = reported - asked;
  road.frames = TranscriptFrames(road.run.output);
  for (std::size_t i = 0; i < road.frames.size(); ++i) {
    const auto& frame = road.frames[i];
    if (frame[1].rfind("Editing Loop ", 0) == 0 && frame[3] == "Your team as it now exists :")
      road.hitPoints = NumberAfter(frame[10], "Hit Points :");
    if (frame[7] == ReportKeyLine && frame[8].empty()) {
      road.reports.push_back(frame[5]);
      road.askedAgain =
          road.askedAgain && i + 1 < road.frames.size() && road.frames[i + 1][8] == PrintQuestion;
    }
  }
  return road;
}

std::string Described(const RoadRun& road) {
  const std::string& out = road.run.output;
  return "status " + std::to_string(road.run.status) + ", errors: " + road.run.errors +
         "\nlast of the transcript:\n" + out.substr(out.size() > 2600 ? out.size() - 2600 : 0);
}

void ExpectEndedAtTheLastQuestion(const RoadRun& road) {
  EXPECT_EQ(road.run.status, 0) << Described(road);
  EXPECT_EQ(road.run.errors, "");
  ASSERT_FALSE(road.frames.empty()) << Described(road);
  EXPECT_EQ(road.frames.back()[3], AnotherTeamQuestion) << Described(road);
  EXPECT_GT(road.hitPoints, 0) << Described(road);
}

struct PrintCase {
  const char* name;
  EnvironmentChanges settings;               // TEAMCOST_PRINTER, LPDEST, PRINTER
  std::function<void(PrintWorld&)> prepare;  // the fault, or what the case needs
  const char* message;                       // the report; null when the sheet prints at once
  std::function<void(PrintWorld&)> remove;   // takes the fault away
  const char* printedOn;                     // where the sheet is in the end
};

void PrintTo(const PrintCase& c, std::ostream* out) {
  *out << c.name;
}

const PrintCase PrintCases[] = {
    {"NamedDestination", {{"TEAMCOST_PRINTER", "beta"}}, nullptr, nullptr, nullptr, "beta"},
    {"NamedInstance",
     {{"TEAMCOST_PRINTER", "beta/twice"}},
     [](PrintWorld& w) {
       w.Cups().Tool("lpoptions", {"-p", "beta/twice", "-o", "copies=2"});
     },
     nullptr,
     nullptr,
     "beta*2"},
    {"LpdestChoosesTheDefault", {{"LPDEST", "beta"}}, nullptr, nullptr, nullptr, "beta"},
    {"PrinterChoosesTheDefault", {{"PRINTER", "gamma"}}, nullptr, nullptr, nullptr, "gamma"},
    {"NamedDestinationWithoutScheduler",
     {{"TEAMCOST_PRINTER", "alpha"}},
     [](PrintWorld& w) { w.PointNowhere(); },
     "Device unavailable",
     [](PrintWorld& w) { w.PointAtScheduler(); },
     "alpha"},
    {"MissingDestination",
     {{"TEAMCOST_PRINTER", "delta"}},
     nullptr,
     "Device unavailable",
     [](PrintWorld& w) { w.Cups().AddCaptureQueue("delta"); },
     "delta"},
    {"RejectingQueue",
     {},
     [](PrintWorld& w) { w.Cups().Tool("cupsreject", {"alpha"}); },
     "Device unavailable",
     [](PrintWorld& w) { w.Cups().Tool("cupsaccept", {"alpha"}); },
     "alpha"},
    {"StoppedQueue",
     {},
     [](PrintWorld& w) { w.Cups().Tool("cupsdisable", {"alpha"}); },
     "Device timeout",
     [](PrintWorld& w) { w.Cups().Tool("cupsenable", {"alpha"}); },
     "alpha"},
    {"Driverless",
     {{"TEAMCOST_PRINTER", DriverlessQueue}},
     [](PrintWorld& w) { w.Driverless(); },
     nullptr,
     nullptr,
     DriverlessQueue},
    // Its trays ran out in the middle of a job ahead: nothing more is submitted until the
    // paper comes, and then the job ahead and the sheet print.
    {"DriverlessOutOfPaper",
     {{"TEAMCOST_PRINTER", DriverlessQueue}},
     [](PrintWorld& w) {
       w.Driverless().SetPaper(false);
       w.Cups().JobAhead(DriverlessQueue);
       EXPECT_TRUE(PollUntil(
           [&w] { return w.Cups().Alerts(DriverlessQueue).find("media-") != std::string::npos; }));
     },
     "Out of paper",
     [](PrintWorld& w) {
       w.Driverless().SetPaper(true);
       EXPECT_TRUE(PollUntil([&w] { return w.Driverless().CompletedJobs() == 1; }));
     },
     "eve*2"},
};

class ProgramPrints : public ::testing::TestWithParam<PrintCase> {
 protected:
  void TearDown() override {
    if (HasFailure())
      std::printf("scheduler log, its end:\n%s\n", world_.Cups().Log(LogShown).c_str());
  }
  PrintWorld world_;
};

TEST_P(ProgramPrints, TheSheetGoesWhereChosenAndAFaultIsReportedThenGoneWithOneSheet) {
  const PrintCase& c = GetParam();
  if (c.prepare) c.prepare(world_);
  std::string leftQueued;
  std::function<void()> removeFault;
  if (c.message) {
    removeFault = [&] {
      for (const TestScheduler::Job& job : world_.Cups().Jobs()) {
        if (job.name == "teamcost team sheet" && job.state <= IPP_JSTATE_STOPPED)
          leftQueued += std::to_string(job.id) + " ";
      }
      c.remove(world_);
    };
  }
  const RoadRun road = RunTheRoad(world_.Environment(c.settings), removeFault);
  ExpectEndedAtTheLastQuestion(road);
  if (c.message) {
    EXPECT_EQ(road.reports, std::vector<std::string>{Report(c.message)}) << Described(road);
    EXPECT_TRUE(road.askedAgain) << Described(road);
    EXPECT_EQ(leftQueued, "") << "the failed job was not cancelled";
    EXPECT_LT(road.reportAfter, QuestionBackLimit);
  } else {
    EXPECT_EQ(road.reports, std::vector<std::string>{}) << Described(road);
  }
  // The team kept through the failure is the one printed, once.
  EXPECT_EQ(world_.PrintedOn(RoadSheetOnPaper(road.hitPoints)), c.printedOn);
}

INSTANTIATE_TEST_SUITE_P(Destinations, ProgramPrints, ::testing::ValuesIn(PrintCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The print service's default printer gets exactly the bytes a printer file gets.
TEST(ProgramPrintsByDefault, TheDefaultDestinationGetsTheSheetAFileGets) {
  PrintWorld world;
  const RoadRun road = RunTheRoad(world.Environment({}));
  ExpectEndedAtTheLastQuestion(road);
  EXPECT_EQ(road.reports, std::vector<std::string>{}) << Described(road);
  EXPECT_EQ(world.PrintedOn(RoadSheetOnPaper(road.hitPoints)), "alpha");

  TempDir dir;
  const RoadRun toFile = RunTheRoad(world.Environment({{"TEAMCOST_PRINTER", dir.Path("sheet")}}));
  ExpectEndedAtTheLastQuestion(toFile);
  EXPECT_EQ(ReadFileBytes(dir.Path("sheet")), RoadSheetOnPaper(toFile.hitPoints));
  EXPECT_EQ(world.PrintedOn(RoadSheetOnPaper(road.hitPoints)), "alpha") << "nothing more";
}

// With no print service at all the sheet goes to the line printer, /dev/lp0, and what it
// says is what the line printer says when it is named; once the service is there, it prints.
TEST(ProgramPrintsByDefault, WithoutASchedulerTheLinePrinterHasTheSheet) {
  PrintWorld world;
  world.PointNowhere();
  const auto firstReport = [](const RoadRun& road) {
    return road.reports.empty() ? std::string() : road.reports.front();
  };
  // The report's key, then no to printing again.
  RedirectOptions options;
  options.input = RoadKeys + "yXn";
  options.limit = RunLimit;
  const EnvironmentChanges environment = world.Environment({});
  options.environment.insert(options.environment.end(), environment.begin(), environment.end());
  RoadRun unset;
  unset.run = RunRedirected(Program, options);
  options.environment.emplace_back("TEAMCOST_PRINTER", "/dev/lp0");
  RoadRun named;
  named.run = RunRedirected(Program, options);
  for (RoadRun* road : {&unset, &named}) {
    for (const auto& frame : TranscriptFrames(road->run.output)) {
      if (frame[7] == ReportKeyLine && frame[8].empty()) road->reports.push_back(frame[5]);
    }
  }
  EXPECT_EQ(firstReport(unset), firstReport(named)) << Described(unset);
  if (access("/dev/lp0", F_OK) != 0) {
    EXPECT_EQ(firstReport(unset), Report("Device unavailable")) << Described(unset);
  }
  if (firstReport(unset).empty()) return;  // a line printer took it

  const RoadRun again = RunTheRoad(world.Environment({}), [&world] { world.PointAtScheduler(); });
  ExpectEndedAtTheLastQuestion(again);
  EXPECT_EQ(again.reports, std::vector<std::string>{firstReport(unset)}) << Described(again);
  EXPECT_TRUE(again.askedAgain) << Described(again);
  EXPECT_EQ(world.PrintedOn(RoadSheetOnPaper(again.hitPoints)), "alpha");
}

// ---- At a terminal ----

// Answers yes and waits for the report; then gives it a key and waits for the question below
// it. How long from the yes to the question back; a negative time when either never showed.
Clock::duration AnswerYesToAFailure(PtySession& s, const std::string& message) {
  const auto asked = Clock::now();
  s.SendKeys("y");
  if (!s.WaitUntil([&] { return s.Row(8) == ReportKeyLine; }, RunLimit)) return -1s;
  EXPECT_EQ(s.Row(4), PrintQuestion);
  EXPECT_EQ(s.Row(6), Report(message)) << s.ScreenText();
  if (!s.WaitUntilWaiting()) return -1s;
  s.SendKeys("k");
  if (!s.WaitUntil([&] { return s.Row(9) == PrintQuestion; })) return -1s;
  return Clock::now() - asked;
}

// Answers yes once more, the fault gone: the sheet prints and the run ends normally.
void AnswerYesAndEnd(PtySession& s) {
  s.SendKeys("y");
  ASSERT_TRUE(s.WaitForText(AnotherTeamQuestion)) << s.ScreenText();
  EXPECT_EQ(s.Row(4), AnotherTeamQuestion);
  s.SendKeys("n");
  EXPECT_EQ(s.WaitExit(), 0);
  ExpectTerminalGivenBack(s);
}

PtyOptions AtTheTerminal(const EnvironmentChanges& environment) {
  PtyOptions options;
  options.environment.insert(options.environment.end(), environment.begin(), environment.end());
  return options;
}

// A queue that lets nobody print: the report says so, and nothing on the terminal asks for
// a password, neither before the report nor in its place.
TEST(ProgramPrintsAtATerminal, AQueueAllowingNobodyIsPermissionDeniedWithoutAPrompt) {
  PrintWorld world;
  world.Cups().Tool("lpadmin", {"-p", "alpha", "-u", "allow:none"});
  PtySession s(Program, AtTheTerminal(world.Environment({})));
  const int hitPoints = DriveRoadTeamToPrintQuestion(s);
  ASSERT_GT(hitPoints, 0) << s.ScreenText();
  const auto took = AnswerYesToAFailure(s, "Permission denied");
  ASSERT_GT(took.count(), 0) << s.ScreenText();
  EXPECT_EQ(s.Output().find("assword"), std::string::npos) << "a password prompt";
  EXPECT_EQ(world.Cups().UnfinishedJobs(), "");

  world.Cups().Tool("lpadmin", {"-p", "alpha", "-u", "allow:all"});
  AnswerYesAndEnd(s);
  EXPECT_EQ(world.PrintedOn(RoadSheetOnPaper(hitPoints)), "alpha");
}

// The helper program the session started: a child of its program named teamcost-print.
pid_t HelperOf(pid_t program) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return -1;
  pid_t found = -1;
  while (dirent* entry = readdir(processes)) {
    const std::string id = entry->d_name;
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFileBytes(std::string("/proc/") + entry->d_name + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(teamcost-print)") == std::string::npos) continue;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1 && parent == program)
      found = static_cast<pid_t>(std::stoi(entry->d_name));
  }
  closedir(processes);
  return found;
}

// A scheduler that takes the connection and never answers, and a helper that is itself
// stuck for good: either way the report comes and the question is back in time.
TEST(ProgramPrintsAtATerminal, AHungPrintServiceGivesTheQuestionBackInTime) {
  for (const bool helperStuck : {false, true}) {
    SCOPED_TRACE(helperStuck ? "the helper stopped" : "the scheduler silent");
    PrintWorld world;
    world.PointAtSilentServer();
    PtySession s(Program, AtTheTerminal(world.Environment({})));
    const int hitPoints = DriveRoadTeamToPrintQuestion(s);
    ASSERT_GT(hitPoints, 0) << s.ScreenText();
    std::thread stopper;
    if (helperStuck) {
      stopper = std::thread([&s] {
        pid_t helper = -1;
        PollUntil([&] { return (helper = HelperOf(s.Pid())) > 0; }, RunLimit, 1ms);
        if (helper > 0) kill(helper, SIGSTOP);
      });
    }
    const auto took = AnswerYesToAFailure(s, "Device timeout");
    if (stopper.joinable()) stopper.join();
    ASSERT_GT(took.count(), 0) << s.ScreenText();
    EXPECT_LT(took, QuestionBackLimit);
    std::printf("the question back %.2f s after the answer\n",
                std::chrono::duration<double>(took).count());
    // Killed only once past its own deadline: its margin is no shorter than it should be.
    if (helperStuck) {
      EXPECT_GE(took, PrintServiceDeadline + PrintServiceKillMargin);
    }

    world.PointAtScheduler();
    AnswerYesAndEnd(s);
    EXPECT_EQ(world.PrintedOn(RoadSheetOnPaper(hitPoints)), "alpha");
  }
}

// ---- The print service's word: one sheet for each yes it was told printed ----

// A condition of the print service, as the user meets it at a terminal: answering yes gives a
// report or the next question; a report is given its key, the condition is put right, and
// yes again prints. Whatever the condition, the printer gets exactly one whole sheet for each
// yes the user was told had printed and none for one that failed, once every job accepted has
// been printed; no job is left queued, held or stopped, and nothing the run started is left
// running.
class ServiceCondition {
 public:
  explicit ServiceCondition(TestScheduler::Options options = {}) : cups_(options) { cups_.Start(); }
  ~ServiceCondition() {
    if (side_.joinable()) side_.join();
  }

  TestScheduler& Cups() { return cups_; }
  TempDir& Dir() { return dir_; }
  // The program reaches the scheduler through a slow link, made on first use.
  bool Linked() const { return link_ != nullptr; }
  SlowLink& Link(std::chrono::milliseconds delay = 0ms,
                 SlowLink::Pace pace = SlowLink::Pace::Latency) {
    if (!link_) link_ = std::make_unique<SlowLink>(cups_.Socket(), delay, pace);
    return *link_;
  }
  // What goes on beside the run, from the moment it is started.
  void Beside(std::function<void()> act) { side_ = std::thread(std::move(act)); }
  void FinishBeside() {
    if (side_.joinable()) side_.join();
  }
  void RunFrom(std::string program) { program_ = std::move(program); }
  void IgnoreAtStart(int sig) { ignored_.push_back(sig); }

  // Every process the run starts carries it.
  std::string Marker() const { return "TEAMCOST_TEST_RUN=" + dir_.Root(); }

  PtyOptions Options() const {
    PtyOptions options;
    const EnvironmentChanges environment = cups_.Environment();
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    if (link_) options.environment.emplace_back("CUPS_SERVER", link_->Socket());
    options.environment.emplace_back("TEAMCOST_PRINTER", std::nullopt);
    const std::size_t equals = Marker().find('=');
    options.environment.emplace_back(Marker().substr(0, equals), Marker().substr(equals + 1));
    options.ignoredSignals = ignored_;
    return options;
  }
  const std::string& Program() const { return program_; }

 private:
  TempDir dir_;
  TestScheduler cups_;
  std::unique_ptr<SlowLink> link_;
  std::thread side_;
  std::string program_ = ::Program;
  std::vector<int> ignored_;
};

// How often `sheet` is whole in `paper`.
int WholeSheetsIn(const std::string& paper, const std::string& sheet) {
  int count = 0;
  for (std::size_t at = paper.find(sheet); at != std::string::npos;
       at = paper.find(sheet, at + sheet.size()))
    ++count;
  return count;
}

// Until the held request waits at the link and `ready` holds; then it goes on.
void ReleaseWhen(ServiceCondition& c, std::function<bool()> ready) {
  c.Beside([&c, ready] {
    PollUntil([&] { return c.Link().Holding() && ready(); }, RunLimit);
    c.Link().Release();
  });
}

bool AnyJobIn(const TestScheduler& cups, ipp_jstate_t state) {
  for (const TestScheduler::Job& job : cups.Jobs()) {
    if (job.state == state) return true;
  }
  return false;
}

struct ConditionRow {
  const char* name;
  TestScheduler::Options options;
  std::function<void(ServiceCondition&)> prepare;  // the default queue "alpha" and the rest
  const char* message;                             // the first yes's report; null when it prints
  std::function<void(ServiceCondition&)> remove;   // at the report: puts the condition right
  int answersLost = 0;                             // at the slow link
};

void PrintTo(const ConditionRow& row, std::ostream* out) {
  *out << row.name;
}

void DefaultQueue(ServiceCondition& c, CapturePace pace = {}) {
  c.Cups().AddCaptureQueue("alpha", TestScheduler::CaptureKind::PassThrough, pace);
  c.Cups().Tool("lpadmin", {"-d", "alpha"});
}

TestScheduler::Options WithJobLimit(int jobs) {
  TestScheduler::Options options;
  options.maxJobs = jobs;
  return options;
}

// Nothing to put right: the fault was for one request only.
void Nothing(ServiceCondition&) {}

// The default queue, and the answer to the first request of `operation` lost at the link.
std::function<void(ServiceCondition&)> AnswerLost(ipp_op_t operation, CapturePace pace = {}) {
  return [operation, pace](ServiceCondition& c) {
    DefaultQueue(c, pace);
    c.Link().LoseAnswer(operation);
  };
}

// The default queue behind a slow line: every chunk the scheduler writes comes `delay` after
// the one before.
std::function<void(ServiceCondition&)> SlowLine(std::chrono::milliseconds delay) {
  return [delay](ServiceCondition& c) {
    DefaultQueue(c);
    c.Link(delay, SlowLink::Pace::EachChunk);
  };
}

TestScheduler::Options WithoutHistory() {
  TestScheduler::Options options;
  options.preserveJobHistory = false;
  return options;
}

const ConditionRow ConditionRows[] = {
    {"StartedWithSigchldIgnored",
     {},
     [](ServiceCondition& c) {
       DefaultQueue(c);
       c.IgnoreAtStart(SIGCHLD);
     },
     nullptr,
     nullptr},
    // The look at the job waits until the job has printed and gone from the history.
    {"AHistoryThatKeepsNothing", WithoutHistory(),
     [](ServiceCondition& c) {
       DefaultQueue(c);
       c.Link().Hold(IPP_OP_GET_JOB_ATTRIBUTES);
       ReleaseWhen(c, [&c] { return c.Cups().Jobs().empty(); });
     },
     nullptr, nullptr},
    {"RepliesEach400msLate",
     {},
     [](ServiceCondition& c) {
       DefaultQueue(c);
       c.Link(400ms);
     },
     nullptr,
     nullptr},
    {"RepliesEachSecondLate",
     {},
     [](ServiceCondition& c) {
       DefaultQueue(c);
       c.Link(1000ms);
     },
     nullptr,
     nullptr},
    {"AJobAheadOnAPrinterTaking3sAJob",
     {},
     [](ServiceCondition& c) {
       DefaultQueue(c, CapturePace{3, 0, 0});
       c.Cups().JobAhead();
     },
     nullptr,
     nullptr},
    {"ABackendTaking7sToFinishOnceItHasDelivered",
     {},
     [](ServiceCondition& c) {
       DefaultQueue(c, CapturePace{0, 0, 7});
     },
     nullptr,
     nullptr},
    {"ADeviceTakingALineEveryHalfSecond",
     {},
     [](ServiceCondition& c) {
       DefaultQueue(c, CapturePace{0, 0.5, 0});
     },
     nullptr,
     nullptr},
    // The look at the job waits until its filter has failed and stopped it.
    {"AFilterThatFails",
     {},
     [](ServiceCondition& c) {
       c.Cups().AddFilteredQueue("alpha", TestScheduler::Filter::Failing);
       c.Cups().Tool("lpadmin", {"-d", "alpha"});
       c.Link().Hold(IPP_OP_GET_JOB_ATTRIBUTES);
       ReleaseWhen(c, [&c] { return AnyJobIn(c.Cups(), IPP_JSTATE_STOPPED); });
     },
     "Device I/O error",
     [](ServiceCondition& c) {
       c.FinishBeside();
       c.Cups().SetPassThrough("alpha");
     }},
    {"AFilterThatIsMissing",
     {},
     [](ServiceCondition& c) {
       c.Cups().AddFilteredQueue("alpha", TestScheduler::Filter::Missing);
       c.Cups().Tool("lpadmin", {"-d", "alpha"});
     },
     "Device I/O error",
     [](ServiceCondition& c) { c.Cups().SetPassThrough("alpha"); }},
    // A helper that leaves a child behind, holding the answer's pipe.
    {"AHelperThatLeavesAChildBehind",
     {},
     [](ServiceCondition& c) {
       DefaultQueue(c);
       c.RunFrom(ProgramWhoseHelperLeavesAChild(c.Dir(), TEAMCOST_PRINT_HELPER));
     },
     nullptr,
     nullptr},
    // Frozen from 0.5 s to 10 s after the job exists, while the sheet is on its way.
    {"ASchedulerFrozenFromHalfASecondToTenSecondsAfterTheJobExists",
     {},
     [](ServiceCondition& c) {
       DefaultQueue(c);
       c.Link().Hold(IPP_OP_SEND_DOCUMENT);
       c.Beside([&c] {
         if (!PollUntil([&] { return c.Link().Holding(); }, RunLimit)) return;
         const auto created = c.Link().Answered(IPP_OP_CREATE_JOB).value_or(Clock::now());
         std::this_thread::sleep_until(created + 500ms);
         c.Cups().Freeze();
         c.Link().Release();
         std::this_thread::sleep_until(created + 10s);
         c.Cups().Thaw();
       });
     },
     "Device timeout",
     [](ServiceCondition& c) {
       c.FinishBeside();
       // The cancel that went on in the background has done its work.
       EXPECT_TRUE(PollUntil([&c] { return c.Cups().UnfinishedJobs().empty(); }, RunLimit));
     }},
    // ---- Lost and slow answers ----
    // The scheduler carries the release out, and its answer is lost: a look on a fresh
    // connection finds the job printing or printed.
    {"TheReleasesAnswerLost", {}, AnswerLost(IPP_OP_SET_JOB_ATTRIBUTES), nullptr, nullptr, 1},
    {"TheReleasesAnswerLostOnAPrinterTaking3sToFinish",
     {},
     AnswerLost(IPP_OP_SET_JOB_ATTRIBUTES, CapturePace{0, 0, 3}),
     nullptr,
     nullptr,
     1},
    // The job exists, held, and its id never came back: it is found by its uuid and cancelled.
    {"TheCreatesAnswerLost", {}, AnswerLost(IPP_OP_CREATE_JOB), "Device timeout", Nothing, 1},
    // The create's answer comes too late and the search for the job by its uuid loses its
    // answer: the helper never learns the job's id, and its cancel in the background finds
    // the held job by its uuid and cancels it.
    {"TheCreatesAnswerLateAndTheSearchForItLost",
     {},
     [](ServiceCondition& c) {
       DefaultQueue(c);
       c.Link().DelayAnswer(IPP_OP_CREATE_JOB, 9s);
       c.Link().LoseAnswer(IPP_OP_GET_JOBS);
     },
     "Device timeout",
     Nothing,
     1},
    {"TheSendsAnswerLost", {}, AnswerLost(IPP_OP_SEND_DOCUMENT), "Device timeout", Nothing, 1},
    // The release is held up on its way and its connection breaks: the job looks held, and
    // the helper cancels it. The release arrives first and the sheet prints; the cancel is
    // "not possible", and the look that tells why comes 2 s late.
    {"ANotPossibleCancelWithASlowLook",
     {},
     [](ServiceCondition& c) {
       DefaultQueue(c);
       c.Link().Hold(IPP_OP_SET_JOB_ATTRIBUTES, true);
       c.Link().Hold(IPP_OP_CANCEL_JOB);
       c.Beside([&c] {
         if (!PollUntil([&] { return c.Link().Holding(IPP_OP_CANCEL_JOB); }, RunLimit)) return;
         c.Link().Release(IPP_OP_SET_JOB_ATTRIBUTES);
         PollUntil([&] { return AnyJobIn(c.Cups(), IPP_JSTATE_COMPLETED); }, RunLimit);
         c.Link().DelayAnswer(IPP_OP_GET_JOB_ATTRIBUTES, 2s);
         c.Link().Release(IPP_OP_CANCEL_JOB);
       });
     },
     nullptr,
     nullptr},
    // A slow line: every chunk the scheduler writes comes 0.4 s (0.7 s) after the one before.
    {"EveryChunk400msLate", {}, SlowLine(400ms), nullptr, nullptr},
    {"EveryChunk700msLate", {}, SlowLine(700ms), nullptr, nullptr},
    {"TheFirstRequestsAnswerLost",
     {},
     [](ServiceCondition& c) {
       DefaultQueue(c);
       c.Link().PlanConnections([](int connection) {
         SlowLink::ConnectionPlan plan;
         plan.loseAnswerOf = connection == 1 ? 1 : 0;
         return plan;
       });
     },
     nullptr,
     nullptr,
     1},
    // The scheduler's job limit (one job), reached by a job held ahead: try again later.
    {"TheJobLimitReached", WithJobLimit(1),
     [](ServiceCondition& c) {
       DefaultQueue(c);
       c.Cups().Tool("lp", {"-H", "indefinite", "-d", "alpha", "/etc/hostname"});
     },
     "Device timeout",
     [](ServiceCondition& c) {
       c.Cups().Tool("cancel", {"-a", "alpha"});
     }},
};

class PrintServiceCondition : public ::testing::TestWithParam<ConditionRow> {};

TEST_P(PrintServiceCondition, EachYesToldPrintedGivesOneSheetAndNoneIsLost) {
  const ConditionRow& row = GetParam();
  ServiceCondition c(row.options);
  row.prepare(c);
  PtySession s(c.Program(), c.Options());
  const int hitPoints = DriveRoadTeamToPrintQuestion(s);
  ASSERT_GT(hitPoints, 0) << s.ScreenText();

  const auto asked = Clock::now();
  s.SendKeys("y");
  ASSERT_TRUE(s.WaitUntil(
      [&] { return s.Row(8) == ReportKeyLine || s.Row(4) == AnotherTeamQuestion; }, RunLimit))
      << s.ScreenText();
  const double answered = std::chrono::duration<double>(Clock::now() - asked).count();
  const std::string message = s.Row(8) == ReportKeyLine ? s.Row(6) : "";
  EXPECT_EQ(message, row.message ? Report(row.message) : "") << s.ScreenText();
  EXPECT_LT(answered, std::chrono::duration<double>(QuestionBackLimit).count());
  int printed = message.empty() ? 1 : 0;
  if (!message.empty()) {
    row.remove(c);
    ASSERT_TRUE(s.WaitUntilWaiting());
    s.SendKeys("k");
    ASSERT_TRUE(s.WaitUntil([&] { return s.Row(9) == PrintQuestion; })) << s.ScreenText();
    s.SendKeys("y");
    ASSERT_TRUE(s.WaitUntil([&] { return s.Row(4) == AnotherTeamQuestion; }, RunLimit))
        << s.ScreenText();
    ++printed;
  }
  s.SendKeys("n");
  EXPECT_EQ(s.WaitExit(), 0);
  ExpectTerminalGivenBack(s);
  c.FinishBeside();

  // The job ahead and every sheet accepted get to the printer, at its own pace.
  EXPECT_TRUE(c.Cups().WaitUntilNoJobs(RunLimit)) << "left: " << c.Cups().UnfinishedJobs();
  const int sheets = WholeSheetsIn(c.Cups().Captured("alpha"), RoadSheetOnPaper(hitPoints));
  EXPECT_EQ(sheets, printed) << c.Cups().Captured("alpha");
  if (c.Linked()) {
    EXPECT_EQ(c.Link().AnswersLost(), row.answersLost);
  }
  // Once every job is settled, whatever the run started (a cancel in the background) ends.
  EXPECT_TRUE(PollUntil([&] { return ProcessesWith(c.Marker()).empty(); }, 2s))
      << "left running: " << ProcessesWith(c.Marker()).size();
  std::printf("%s: \"%s\", %d sheet(s), yes to the answer on screen %.3f s\n", row.name,
              message.empty() ? "printed" : row.message, sheets, answered);
}

INSTANTIATE_TEST_SUITE_P(Conditions, PrintServiceCondition, ::testing::ValuesIn(ConditionRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The helper is looked for beside the program each time a sheet goes: a program whose folder
// is moved while it runs prints as long as its helper is still beside it.
TEST(ProgramPrintsWithItsHelper, LookedUpBesideTheProgramForEachSheet) {
  ServiceCondition c;
  DefaultQueue(c);
  const std::string before = c.Dir().Path("before");
  const std::string after = c.Dir().Path("after");
  ASSERT_EQ(mkdir(before.c_str(), 0755), 0);
  WriteFileBytes(before + "/teamcost", ReadFileBytes(Program), 0755);
  WriteFileBytes(before + "/teamcost-print", ReadFileBytes(TEAMCOST_PRINT_HELPER), 0755);
  PtySession s(before + "/teamcost", c.Options());
  ASSERT_TRUE(PassIntroQuickly(s, "c", "2", "L")) << s.ScreenText();
  std::string paper;
  // One team to its print question and yes: the hit points on its sheet.
  const auto printTeam = [&] {
    const int hitPoints = DriveRoadTeamToSheet(s);
    s.SendKeys(" N");
    EXPECT_TRUE(s.WaitUntil([&] { return s.Row(4) == PrintQuestion; })) << s.ScreenText();
    EXPECT_TRUE(s.WaitUntilWaiting());
    s.SendKeys("y");
    return hitPoints;
  };
  paper += RoadSheetOnPaper(printTeam());
  ASSERT_TRUE(s.WaitUntil([&] { return s.Row(4) == AnotherTeamQuestion; })) << s.ScreenText();
  ASSERT_EQ(rename(before.c_str(), after.c_str()), 0);
  s.SendKeys("y2L");
  paper += RoadSheetOnPaper(printTeam());
  ASSERT_TRUE(s.WaitUntil([&] { return s.Row(4) == AnotherTeamQuestion; })) << s.ScreenText();
  ASSERT_EQ(unlink((after + "/teamcost-print").c_str()), 0);
  s.SendKeys("y2L");
  printTeam();
  ASSERT_TRUE(s.WaitUntil([&] { return s.Row(8) == ReportKeyLine; })) << s.ScreenText();
  EXPECT_EQ(s.Row(6).rfind("Device unavailable in module TEAMCOST", 0), 0u) << s.Row(6);
  ASSERT_TRUE(s.WaitUntilWaiting());
  s.SendKeys("kn");
  ASSERT_TRUE(s.WaitUntil([&] { return s.Row(4) == AnotherTeamQuestion; })) << s.ScreenText();
  s.SendKeys("n");
  EXPECT_EQ(s.WaitExit(), 0);
  ASSERT_TRUE(c.Cups().WaitUntilNoJobs());
  EXPECT_EQ(c.Cups().Captured("alpha"), paper);
}

}  // namespace
