// The print-service helper against a real scheduler of the test's own (and, for driverless
// printing, a real ippeveprinter), as root or not: it runs without a terminal, as the program
// starts it, and each case checks its one-line answer and status, that it came before the
// program would kill it, that no job of it is left queued, and, once the fault is removed,
// that printing again puts exactly one sheet on the device.
#include <cups/ipp.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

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

const std::string Helper = TEAMCOST_PRINT_HELPER;

// A sheet as the program prints it: CR LF line ends, a tab, and code page 437's box-drawing
// bytes, none of which may be changed on the way.
const std::string Sheet =
    "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB\r\n"
    "\xBA Red Lancers \xBA\r\n"
    "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC\r\n"
    "Scout walker\t2\t180\r\n"
    "Cost =  2800     AMVP =  42000 \r\n";

// A sanitized build takes its time to start.
constexpr auto StartAllowance = 500ms;
// A cancel in the background ends within this long of the scheduler's answering it.
constexpr auto CancelEndsWithin = 2s;

struct HelperAnswer {
  int status = -1;
  std::string line;   // the answer without its newline
  std::string trace;  // what the helper saw (TEAMCOST_PRINT_TRACE)
  Clock::duration took{};
  std::string Describe() const {
    return "status " + std::to_string(status) + " after " +
           std::to_string(std::chrono::duration<double>(took).count()) + " s, answer \"" + line +
           "\"\n" + trace;
  }
};

// Carried in the environment of one run of the helper and of whatever it starts.
class RunMarker {
 public:
  RunMarker() : value_(std::to_string(getpid()) + "-" + std::to_string(++runs_)) {}
  void AddTo(EnvironmentChanges& environment) const {
    environment.emplace_back("TEAMCOST_HELPER_RUN", value_);
  }
  std::vector<pid_t> Processes() const { return ProcessesWith("TEAMCOST_HELPER_RUN=" + value_); }

 private:
  static inline int runs_ = 0;
  std::string value_;
};

bool Announced(const std::string& trace, const char* what) {
  return trace.find(what) != std::string::npos;
}

// Once the helper has answered, nothing it started goes on but a cancel it said it left in the
// background.
void ExpectNothingLeftRunning(const RunMarker& marker, const std::string& trace) {
  if (Announced(trace, "goes on in the background")) return;
  EXPECT_EQ(marker.Processes().size(), 0u) << "left running\n" << trace;
}

// When the helper answered, in seconds from the end of its input (the clock of the trace
// lines after it): none when its last resort answered, which writes no trace.
std::optional<double> AnsweredAfter(const std::string& trace) {
  const std::size_t at = trace.rfind(" answer \"");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t line = trace.rfind('\n', at);
  const std::string prefix = "teamcost-print";
  return std::strtod(trace.c_str() + (line == std::string::npos ? 0 : line + 1) + prefix.size(),
                     nullptr);
}

// Runs the helper as the program does: the sheet on its standard input and no terminal;
// killed when it overruns the program's limit.
HelperAnswer RunHelper(EnvironmentChanges environment, const std::vector<std::string>& arguments,
                       const std::string& sheet = Sheet) {
  RedirectOptions options;
  options.input = sheet;
  options.arguments = arguments;
  const RunMarker marker;
  environment.emplace_back("TEAMCOST_PRINT_TRACE", "1");
  marker.AddTo(environment);
  options.environment = environment;
  options.limit = PrintServiceDeadline + PrintServiceKillMargin + 5s;
  const auto start = Clock::now();
  const RedirectedRun run = RunRedirected(Helper, options);
  ExpectNothingLeftRunning(marker, run.errors);
  HelperAnswer answer;
  answer.took = Clock::now() - start;
  answer.status = run.status;
  answer.trace = run.errors;
  answer.line = run.output;
  if (!answer.line.empty() && answer.line.back() == '\n') answer.line.pop_back();
  EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
  // Within its deadline of the end of its input, and not by its last resort.
  const std::optional<double> after = AnsweredAfter(run.errors);
  EXPECT_TRUE(after && *after <= std::chrono::duration<double>(PrintServiceDeadline).count())
      << answer.Describe();
  // Before the program would give up on it and kill it.
  EXPECT_LT(answer.took, PrintServiceDeadline + StartAllowance) << answer.Describe();
  return answer;
}

void ExpectAnswer(const HelperAnswer& answer, int status, const std::string& line) {
  EXPECT_EQ(answer.status, status) << answer.Describe();
  EXPECT_EQ(answer.line, line) << answer.Describe();
}

// ---- A queue with a fault, and the same queue once it is removed ----

struct QueueFault {
  const char* name;
  std::function<void(TestScheduler&)> make;  // makes queue "q" faulty
  const char* message;
  bool submitted;  // the fault shows only once a job exists
  std::function<void(TestScheduler&)> remove;
};

void Capture(TestScheduler& cups) {
  cups.AddCaptureQueue("q");
}

// Queue "q" busy with a job ahead, its printer reporting `reason` (as one whose paper runs out
// or that jams in the middle of a job).
std::function<void(TestScheduler&)> BusyWith(const std::string& reason) {
  return [reason](TestScheduler& cups) {
    cups.AddFaultQueue("q", reason);
    cups.JobAhead("q");
    ASSERT_TRUE(PollUntil([&] { return cups.Alerts("q").find(reason) != std::string::npos; }))
        << cups.Alerts("q");
  };
}

// The job ahead cancelled and the printer mended: the queue is idle, though it may still show
// the reasons it had while the job was being printed.
void Mended(TestScheduler& cups) {
  cups.Tool("cancel", {"-a", "q"});
  ASSERT_TRUE(cups.WaitUntilNoJobs());
  cups.Tool("lpadmin", {"-p", "q", "-v", "capture:" + cups.CaptureFile("q")});
  cups.Tool("cupsenable", {"q"});
}

const QueueFault QueueFaults[] = {
    {"Rejecting",
     [](TestScheduler& cups) {
       Capture(cups);
       cups.Tool("cupsreject", {"q"});
     },
     "Device unavailable", false, [](TestScheduler& cups) { cups.Tool("cupsaccept", {"q"}); }},
    {"AllowingNobody",
     [](TestScheduler& cups) {
       Capture(cups);
       cups.Tool("lpadmin", {"-p", "q", "-u", "allow:none"});
     },
     "Permission denied", false,
     [](TestScheduler& cups) {
       cups.Tool("lpadmin", {"-p", "q", "-u", "allow:all"});
     }},
    {"Stopped",
     [](TestScheduler& cups) {
       Capture(cups);
       cups.Tool("cupsdisable", {"q"});
     },
     "Device timeout", false, [](TestScheduler& cups) { cups.Tool("cupsenable", {"q"}); }},
    {"JammedDuringTheJobAhead", BusyWith("media-jam-error"), "Device fault", false, Mended},
    {"AnErrorOfNoKnownKindDuringTheJobAhead", BusyWith("teamcost-overheated-error"), "Device fault",
     false, Mended},
    {"TrayEmptyDuringTheJobAhead", BusyWith("media-empty-error"), "Out of paper", false, Mended},
    {"PaperNeededAsAWarningDuringTheJobAhead", BusyWith("media-needed-warning"), "Out of paper",
     false, Mended},
    {"OfflineAsAReportDuringTheJobAhead", BusyWith("offline-report"), "Device timeout", false,
     Mended},
    {"TakesNoText", [](TestScheduler& cups) { cups.AddUnconvertibleQueue("q"); },
     "Device I/O error", true, Capture},
    {"ItsFilterIsMissing",
     [](TestScheduler& cups) { cups.AddFilteredQueue("q", TestScheduler::Filter::Missing); },
     "Device I/O error", true, [](TestScheduler& cups) { cups.SetPassThrough("q"); }},
};

void PrintTo(const QueueFault& fault, std::ostream* out) {
  *out << fault.name;
}

class HelperQueueFault : public ::testing::TestWithParam<QueueFault> {
 protected:
  void SetUp() override { cups_.Start(); }
  void TearDown() override {
    if (HasFailure()) std::printf("scheduler log, its end:\n%s\n", cups_.Log(LogShown).c_str());
  }
  TestScheduler cups_;
};

// What the descriptors of process `pid` lead to.
std::vector<std::string> DescriptorsOf(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::vector<std::string> targets;
  DIR* entries = opendir(folder.c_str());
  while (dirent* entry = entries ? readdir(entries) : nullptr) {
    if (entry->d_name[0] == '.') continue;
    char target[256];
    const ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target);
    if (n > 0) targets.emplace_back(target, static_cast<std::size_t>(n));
  }
  if (entries) closedir(entries);
  return targets;
}

bool Created(const HelperAnswer& answer) {
  return answer.trace.find(" created") != std::string::npos;
}

TEST_P(HelperQueueFault, IsReportedTheJobCancelledAndPrintingAgainGivesOneSheet) {
  const QueueFault& fault = GetParam();
  fault.make(cups_);
  const HelperAnswer failed = RunHelper(cups_.Environment(), {"q"});
  ExpectAnswer(failed, 1, fault.message);
  // What is known before submitting leaves nothing for the queue to print later.
  EXPECT_EQ(Created(failed), fault.submitted) << failed.Describe();
  if (Created(failed)) {
    EXPECT_NE(failed.trace.find("Cancel-Job"), std::string::npos) << failed.Describe();
  }
  fault.remove(cups_);
  EXPECT_EQ(cups_.UnfinishedJobs(), "") << "left queued";
  ASSERT_EQ(cups_.Captured("q"), "") << "the failed job reached the device";
  ExpectAnswer(RunHelper(cups_.Environment(), {"q"}), 0, "printed");
  ASSERT_TRUE(cups_.WaitUntilNoJobs());
  EXPECT_EQ(cups_.Captured("q"), Sheet) << "exactly one sheet";
}

INSTANTIATE_TEST_SUITE_P(Faults, HelperQueueFault, ::testing::ValuesIn(QueueFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The one look at the job the scheduler has ----

// The helper's look at its job is held back at a slow link until the job has ended as its
// queue makes it end: a job that failed is reported and cancelled, a job that completed, or
// is gone from a history that keeps nothing, printed.
struct JobEnd {
  const char* name;
  std::function<void(TestScheduler&)> make;  // queue "q"
  bool preserveJobHistory;
  const char* answer;
  int sheets;
};

void PrintTo(const JobEnd& end, std::ostream* out) {
  *out << end.name;
}

const JobEnd JobEnds[] = {
    // CUPS_BACKEND_CANCEL: the backend cancels the job.
    {"CancelledByItsBackend", [](TestScheduler& cups) { cups.AddFaultQueue("q", "exit-5"); }, true,
     "Device I/O error", 0},
    // CUPS_BACKEND_FAILED on a queue whose policy aborts the job.
    {"AbortedAfterABackendFailure",
     [](TestScheduler& cups) {
       cups.AddFaultQueue("q", "exit-1");
       cups.Tool("lpadmin", {"-p", "q", "-o", "printer-error-policy=abort-job"});
     },
     true, "Device I/O error", 0},
    {"StoppedByItsFilter",
     [](TestScheduler& cups) { cups.AddFilteredQueue("q", TestScheduler::Filter::Failing); }, true,
     "Device I/O error", 0},
    {"Completed", Capture, true, "printed", 1},
    {"GoneFromAHistoryThatKeepsNothing", Capture, false, "printed", 1},
};

class HelperJudgesItsJob : public ::testing::TestWithParam<JobEnd> {};

TEST_P(HelperJudgesItsJob, ByOneLookOnceTheSchedulerHasIt) {
  const JobEnd& end = GetParam();
  TestScheduler::Options options;
  options.preserveJobHistory = end.preserveJobHistory;
  TestScheduler cups(options);
  cups.Start();
  end.make(cups);
  SlowLink link(cups.Socket());
  link.Hold(IPP_OP_GET_JOB_ATTRIBUTES);
  EnvironmentChanges environment = cups.Environment();
  environment.emplace_back("CUPS_SERVER", link.Socket());
  std::thread releaser([&] {
    // Until the job has ended one way or another: it is finished, or gone.
    PollUntil([&] {
      if (!link.Holding()) return false;
      for (const TestScheduler::Job& job : cups.Jobs()) {
        if (job.state < IPP_JSTATE_STOPPED) return false;
      }
      return true;
    });
    link.Release();
  });
  const HelperAnswer answer = RunHelper(environment, {"q"});
  releaser.join();
  ExpectAnswer(answer, std::string(end.answer) == "printed" ? 0 : 1, end.answer);
  EXPECT_NE(answer.trace.find("Get-Job-Attributes"), std::string::npos) << answer.Describe();
  EXPECT_EQ(cups.UnfinishedJobs(), "") << "left queued or stopped";
  EXPECT_EQ(CopiesOf(Sheet, cups.Captured("q")), end.sheets) << cups.Captured("q");
}

INSTANTIATE_TEST_SUITE_P(Ends, HelperJudgesItsJob, ::testing::ValuesIn(JobEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The sheet as it is ----

struct CaptureCase {
  const char* name;
  TestScheduler::CaptureKind kind;
};

void PrintTo(const CaptureCase& c, std::ostream* out) {
  *out << c.name;
}

class HelperCapture : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(HelperCapture, TheDeviceGetsTheExactBytesAsOneTitledTextJob) {
  TestScheduler cups;
  cups.Start();
  cups.AddCaptureQueue("exact", GetParam().kind);
  ExpectAnswer(RunHelper(cups.Environment(), {"exact"}), 0, "printed");
  ASSERT_TRUE(cups.WaitUntilNoJobs());
  EXPECT_EQ(cups.Captured("exact"), Sheet);
  const std::string log = cups.Log();
  EXPECT_NE(log.find("argv[3]=\"teamcost team sheet\""), std::string::npos) << log;
  EXPECT_NE(log.find("CONTENT_TYPE=text/plain"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Queues, HelperCapture,
                         ::testing::Values(CaptureCase{"PassThrough",
                                                       TestScheduler::CaptureKind::PassThrough},
                                           CaptureCase{"Raw", TestScheduler::CaptureKind::Raw}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Which destination ----

TEST(HelperDestination, ChosenAsLpChoosesIt) {
  struct Case {
    const char* name;
    EnvironmentChanges environment;
    std::vector<std::vector<std::string>> lpoptions;  // run before printing
    std::vector<std::string> arguments;
    const char* printedOn;  // "queue" or "queue*copies"; null: not printed
    const char* answer;
  };
  const Case cases[] = {
      {"the server's default", {}, {}, {}, "alpha", "printed"},
      {"a named destination", {}, {}, {"gamma"}, "gamma", "printed"},
      {"LPDEST", {{"LPDEST", "beta"}}, {}, {}, "beta", "printed"},
      {"PRINTER", {{"PRINTER", "gamma"}}, {}, {}, "gamma", "printed"},
      {"PRINTER=lp means none", {{"PRINTER", "lp"}}, {}, {}, "alpha", "printed"},
      {"LPDEST before PRINTER",
       {{"LPDEST", "beta"}, {"PRINTER", "gamma"}},
       {},
       {},
       "beta",
       "printed"},
      {"the user's lpoptions default", {}, {{"-d", "gamma"}}, {}, "gamma", "printed"},
      {"LPDEST before lpoptions", {{"LPDEST", "beta"}}, {{"-d", "gamma"}}, {}, "beta", "printed"},
      {"a named instance brings its options",
       {},
       {{"-p", "beta/twice", "-o", "copies=2"}},
       {"beta/twice"},
       "beta*2",
       "printed"},
      {"a default instance from lpoptions",
       {},
       {{"-p", "gamma/twice", "-o", "copies=2"}, {"-d", "gamma/twice"}},
       {},
       "gamma*2",
       "printed"},
      // As for lp, a default the user chose does not give way to the server's.
      {"LPDEST naming a missing queue",
       {{"LPDEST", "missing"}},
       {},
       {},
       nullptr,
       "Device unavailable"},
      {"a missing named destination", {}, {}, {"missing"}, nullptr, "Device unavailable"},
  };
  TestScheduler cups;
  cups.Start();
  const char* queues[] = {"alpha", "beta", "gamma"};
  for (const char* queue : queues) cups.AddCaptureQueue(queue);
  cups.Tool("lpadmin", {"-d", "alpha"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No lpoptions of an earlier case, neither the user's nor root's.
    unlink((cups.Home() + "/.cups/lpoptions").c_str());
    unlink((cups.ClientRoot() + "/lpoptions").c_str());
    for (const char* queue : queues) unlink(cups.CaptureFile(queue).c_str());
    for (const auto& options : c.lpoptions) cups.Tool("lpoptions", options);

    EnvironmentChanges environment = cups.Environment();
    environment.insert(environment.end(), c.environment.begin(), c.environment.end());
    const HelperAnswer answer = RunHelper(environment, c.arguments);
    ExpectAnswer(answer, c.printedOn ? 0 : 1, c.answer);
    ASSERT_TRUE(cups.WaitUntilNoJobs());
    std::string printedOn;
    for (const char* queue : queues) {
      const std::string got = cups.Captured(queue);
      if (got.empty()) continue;
      const int copies = CopiesOf(Sheet, got);
      EXPECT_GT(copies, 0) << queue << " got:\n" << got;
      printedOn += std::string(printedOn.empty() ? "" : "+") + queue +
                   (copies == 1 ? "" : "*" + std::to_string(copies));
    }
    EXPECT_EQ(printedOn, c.printedOn ? c.printedOn : "");
  }
}

TEST(HelperDestination, ASchedulerWithoutADefaultLeavesTheSheetToTheLinePrinter) {
  TestScheduler cups;
  cups.Start();
  cups.AddCaptureQueue("only");
  ExpectAnswer(RunHelper(cups.Environment(), {}), 3, "no default");
  EnvironmentChanges chosen = cups.Environment();
  chosen.emplace_back("LPDEST", "missing");
  ExpectAnswer(RunHelper(chosen, {}), 1, "Device unavailable");
  EXPECT_EQ(cups.UnfinishedJobs(), "");
  EXPECT_EQ(cups.Captured("only"), "");
}

// ---- No scheduler, or one that is no use ----

enum class Server { NoSocket, NoPort, Silent, Busy, AnswerOnce };

struct ServerCase {
  const char* name;
  Server server;
  EnvironmentChanges environment;
  std::vector<std::string> arguments;
  int status;
  const char* answer;
};

void PrintTo(const ServerCase& c, std::ostream* out) {
  *out << c.name;
}

const ServerCase ServerCases[] = {
    {"NoSocket", Server::NoSocket, {}, {}, 3, "no default"},
    {"NoSocketNamed", Server::NoSocket, {}, {"office"}, 1, "Device unavailable"},
    // With no print service at all the chosen default is moot: the line printer is it.
    {"NoSocketLpdest", Server::NoSocket, {{"LPDEST", "office"}}, {}, 3, "no default"},
    {"NoPort", Server::NoPort, {}, {}, 3, "no default"},
    {"NoPortNamed", Server::NoPort, {}, {"office"}, 1, "Device unavailable"},
    {"NeverAnswers", Server::Silent, {}, {}, 1, "Device timeout"},
    {"NeverAnswersNamed", Server::Silent, {}, {"office"}, 1, "Device timeout"},
    {"Busy", Server::Busy, {}, {"office"}, 1, "Device timeout"},
    // Its first request is answered; libcups' own requests that follow, looking up the
    // destination, would wait and retry for ever.
    {"HangsAfterItsFirstAnswer", Server::AnswerOnce, {}, {"office"}, 1, "Device timeout"},
};

class HelperWithoutScheduler : public ::testing::TestWithParam<ServerCase> {};

TEST_P(HelperWithoutScheduler, AnswersWhenNobodyServesOrTheServerIsNoUse) {
  const ServerCase& c = GetParam();
  TempDir home;
  std::unique_ptr<StuckServer> stuck;
  std::string server = home.Path("cups.sock");
  if (c.server == Server::NoPort) server = "127.0.0.1:" + std::to_string(UnusedLoopbackPort());
  if (c.server == Server::Silent) stuck = std::make_unique<StuckServer>(StuckServer::Mode::Silent);
  if (c.server == Server::Busy) stuck = std::make_unique<StuckServer>(StuckServer::Mode::Busy);
  if (c.server == Server::AnswerOnce)
    stuck = std::make_unique<StuckServer>(StuckServer::Mode::AnswerOnce);
  if (stuck) server = stuck->Socket();
  // A client of the print service there, with nothing of the user's.
  EnvironmentChanges environment = {{"CUPS_SERVER", server},
                                    {"HOME", home.Root()},
                                    {"CUPS_SERVERROOT", home.Root()},
                                    {"LPDEST", std::nullopt},
                                    {"PRINTER", std::nullopt}};
  environment.insert(environment.end(), c.environment.begin(), c.environment.end());
  const HelperAnswer answer = RunHelper(environment, c.arguments);
  ExpectAnswer(answer, c.status, c.answer);
  if (stuck) {
    EXPECT_GE(stuck->Connections(), 1);
  }
  if (c.server == Server::AnswerOnce) {
    EXPECT_EQ(stuck->Answered(), 1);
    EXPECT_NE(answer.trace.find("guard: the exchange has overrun"), std::string::npos)
        << answer.Describe();
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, HelperWithoutScheduler, ::testing::ValuesIn(ServerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Passwords ----

// Where only a password would do, the password callback is asked and declines; with the
// peer credentials of the domain socket nobody is asked at all.
TEST(HelperAuthentication, NeverAsksForAPassword) {
  for (const bool peerCredentials : {false, true}) {
    SCOPED_TRACE(peerCredentials ? "peer credentials" : "a password needed");
    TestScheduler::Options options;
    options.peerCredentials = peerCredentials;
    TestScheduler cups(options);
    cups.Start();
    cups.AddCaptureQueue("locked");
    cups.Tool("lpadmin", {"-p", "locked", "-o", "printer-op-policy=authenticated"});
    const HelperAnswer answer = RunHelper(cups.Environment(), {"locked"});
    if (peerCredentials) {
      ExpectAnswer(answer, 0, "printed");
      EXPECT_EQ(answer.trace.find("password requested"), std::string::npos) << answer.trace;
    } else {
      ExpectAnswer(answer, 1, "Permission denied");
      EXPECT_NE(answer.trace.find("declined"), std::string::npos) << answer.trace;
      EXPECT_EQ(cups.UnfinishedJobs(), "");
      cups.Tool("lpadmin", {"-p", "locked", "-o", "printer-op-policy=default"});
      ExpectAnswer(RunHelper(cups.Environment(), {"locked"}), 0, "printed");
    }
    ASSERT_TRUE(cups.WaitUntilNoJobs());
    EXPECT_EQ(cups.Captured("locked"), Sheet);
  }
}

// ---- A scheduler that hangs in the middle of a job ----

// The scheduler stops in its tracks while the job is being made, while the sheet is on its
// way, or as the job is let go: the helper cannot learn what became of the job and says so in
// time. Until the job is let go it cannot print, so a cancel goes on in the background, which
// does its work once the scheduler goes on (finding the job by its uuid when its id never came
// back), and ends; the sheet never prints. A job let go is the scheduler's, and prints once.
// The cancel holds no descriptor of whoever started the helper (a file, a pipe whose reader
// waits for its end).
TEST(HelperFrozenScheduler, TheSheetPrintsOnceTheSchedulerGoesOnOnlyIfTheAnswerSaidSo) {
  // Left open for the helper to inherit, as a shell's redirection would be.
  const int inherited = open("/dev/zero", O_RDONLY);
  ASSERT_GE(inherited, 0);
  const struct {
    ipp_op_t frozenAt;
    const char* answer;
  } cases[] = {
      {IPP_OP_CREATE_JOB, "Device timeout"},
      {IPP_OP_SEND_DOCUMENT, "Device timeout"},
      {IPP_OP_SET_JOB_ATTRIBUTES, "printed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ippOpString(c.frozenAt));
    TestScheduler cups;
    cups.Start();
    cups.AddCaptureQueue("frozen");
    SlowLink link(cups.Socket());
    link.Hold(c.frozenAt);
    EnvironmentChanges environment = cups.Environment();
    environment.emplace_back("CUPS_SERVER", link.Socket());
    bool held = false;
    std::thread freezer([&] {
      held = PollUntil([&] { return link.Holding(); });
      cups.Freeze();
      link.Release();
    });
    const HelperAnswer answer = RunHelper(environment, {"frozen"});
    freezer.join();
    ASSERT_TRUE(held) << answer.Describe();
    const bool printed = std::string(c.answer) == "printed";
    ExpectAnswer(answer, printed ? 0 : 1, c.answer);
    const std::vector<pid_t> cancellers = ProcessesWith("CUPS_SERVER=" + link.Socket());
    EXPECT_EQ(cancellers.size(), printed ? 0u : 1u) << "the cancel in the background";
    for (const pid_t canceller : cancellers) {
      for (const std::string& target : DescriptorsOf(canceller)) {
        EXPECT_TRUE(target == "/dev/null" || target.rfind("socket:", 0) == 0) << target;
      }
    }
    cups.Thaw();
    EXPECT_TRUE(PollUntil([&] { return ProcessesWith("CUPS_SERVER=" + link.Socket()).empty(); },
                          CancelEndsWithin))
        << "the cancel in the background did not end";
    EXPECT_TRUE(cups.WaitUntilNoJobs()) << cups.UnfinishedJobs();
    EXPECT_EQ(cups.Captured("frozen"), printed ? Sheet : "");
  }
  close(inherited);
}

// ---- A cancel whose judgement would not fit in the deadline ----

// The answer to the sheet never comes in time, and the answer to the cancel comes 0.9 s late:
// too late to begin a look at the job that would end by the deadline (libcups may wait a
// second for a "100 Continue" first). The helper answers in time and leaves the judgement to
// its cancel in the background, which finds the job cancelled and ends.
TEST(HelperLateCancel, IsJudgedInTheBackgroundAndTheAnswerComesInTime) {
  TestScheduler cups;
  cups.Start();
  cups.AddCaptureQueue("q");
  SlowLink link(cups.Socket());
  link.DelayAnswer(IPP_OP_SEND_DOCUMENT, 9s);
  link.DelayAnswer(IPP_OP_CANCEL_JOB, 900ms);
  EnvironmentChanges environment = cups.Environment();
  environment.emplace_back("CUPS_SERVER", link.Socket());
  const HelperAnswer answer = RunHelper(environment, {"q"});
  ExpectAnswer(answer, 1, "Device timeout");
  EXPECT_TRUE(Announced(answer.trace, "goes on in the background")) << answer.Describe();
  EXPECT_TRUE(PollUntil([&] { return ProcessesWith("CUPS_SERVER=" + link.Socket()).empty(); },
                        CancelEndsWithin))
      << "the cancel in the background did not end";
  EXPECT_EQ(cups.UnfinishedJobs(), "");
  ExpectAnswer(RunHelper(cups.Environment(), {"q"}), 0, "printed");
  ASSERT_TRUE(cups.WaitUntilNoJobs());
  EXPECT_EQ(cups.Captured("q"), Sheet);
}

// ---- Limits of this machine ----

// The descriptor numbers process `pid` has open.
std::vector<int> DescriptorNumbersOf(pid_t pid) {
  std::vector<int> numbers;
  DIR* entries = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  while (dirent* entry = entries ? readdir(entries) : nullptr) {
    if (entry->d_name[0] != '.') numbers.push_back(std::atoi(entry->d_name));
  }
  if (entries) closedir(entries);
  return numbers;
}

// Once the helper of `marker` waits for its sheet (loaded, a sanitizer's runtime too,
// with every descriptor of its own open), its descriptor limit becomes the lowest number it has
// free: the first descriptor it asks for after that, its connection, it cannot have.
bool LeaveNoDescriptor(const RunMarker& marker) {
  pid_t helper = -1;
  const bool waiting = PollUntil([&] {
    const std::vector<pid_t> found = marker.Processes();
    if (found.size() != 1) return false;
    helper = found.front();
    for (const std::string& target : DescriptorsOf(helper)) {
      if (target == "anon_inode:[signalfd]") return true;
    }
    return false;
  });
  if (!waiting) return false;
  const std::vector<int> open = DescriptorNumbersOf(helper);
  rlim_t lowestFree = 0;
  while (std::find(open.begin(), open.end(), static_cast<int>(lowestFree)) != open.end())
    ++lowestFree;
  const rlimit limit{lowestFree, lowestFree};
  return prlimit(helper, RLIMIT_NOFILE, &limit, nullptr) == 0;
}

// The helper run under a limit, beside the same run without it: a thread it cannot start (a
// process limit, which binds root only as another user) or a descriptor it cannot have for
// its connection is a failure of this machine, never an abort, nor taken for a missing print
// service (which would send the sheet to the line printer).
TEST(HelperUnderLimits, AThreadOrDescriptorItCannotHaveIsAnIoError) {
  enum class Limit { None, Processes, Descriptors };
  const struct {
    const char* name;
    Limit limit;
    std::vector<std::string> arguments;
    int status;
    const char* answer;
  } cases[] = {
      {"no limit, named", Limit::None, {"q"}, 0, "printed"},
      {"no limit, the default", Limit::None, {}, 0, "printed"},
      {"no thread", Limit::Processes, {"q"}, 1, "Device I/O error"},
      {"no descriptor left, named", Limit::Descriptors, {"q"}, 1, "Device I/O error"},
      {"no descriptor left, the default", Limit::Descriptors, {}, 1, "Device I/O error"},
  };
  TestScheduler cups;
  cups.Start();
  cups.AddCaptureQueue("q");
  cups.Tool("lpadmin", {"-d", "q"});
  int printed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> command;
    // Root is bound by a process limit only as another user; nobody has no process of its own.
    if (c.limit == Limit::Processes && geteuid() == 0)
      command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    if (c.limit == Limit::Processes)
      command.insert(command.end(), {"prlimit", "--nproc=1:1", "--"});
    command.push_back(Helper);
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const RunMarker marker;
    RedirectOptions options;
    options.arguments.assign(command.begin() + 1, command.end());
    options.environment = cups.Environment();
    options.environment.emplace_back("TEAMCOST_PRINT_TRACE", "1");
    marker.AddTo(options.environment);
    options.limit = PrintServiceDeadline + PrintServiceKillMargin + 5s;
    bool limited = false;
    options.input = Sheet;
    if (c.limit == Limit::Descriptors) {
      options.input.clear();
      options.inputFrom = InputFrom::Pipe;
      options.later = {{"", [&] { limited = LeaveNoDescriptor(marker); }, Sheet}};
    }
    const std::string& program = command.front();
    const RedirectedRun run =
        RunRedirected(program == Helper ? program : FindProgram(program), options);
    EXPECT_EQ(run.status, c.status) << run.errors;
    EXPECT_EQ(run.output, std::string(c.answer) + "\n") << run.errors;
    if (c.limit == Limit::Descriptors) {
      EXPECT_TRUE(limited) << "the helper was not found waiting for its sheet";
      EXPECT_TRUE(Announced(run.errors, "no connection to")) << run.errors;
    }
    ExpectNothingLeftRunning(marker, run.errors);
    printed += c.status == 0 ? 1 : 0;
  }
  ASSERT_TRUE(cups.WaitUntilNoJobs());
  EXPECT_EQ(CopiesOf(Sheet, cups.Captured("q")), printed);
}

// ---- A driverless printer, through a queue made with -m everywhere ----

// A job sent while the trays are empty is the printer's to print once it has paper, as for
// lp; the next one, while the printer says it has none, is refused before it is submitted.
TEST(HelperDriverless, PrintsWaitsForPaperRefusesTheNextAndPrintsEachSheetOnce) {
  TestScheduler cups;
  cups.Start();
  EverywherePrinter printer;
  printer.Start();
  cups.AddQueue("eve", printer.Uri(), "everywhere");

  ExpectAnswer(RunHelper(cups.Environment(), {"eve"}), 0, "printed");
  EXPECT_TRUE(PollUntil([&] { return printer.CompletedJobs() == 1; }));
  ASSERT_TRUE(cups.WaitUntilNoJobs());

  printer.SetPaper(false);
  ExpectAnswer(RunHelper(cups.Environment(), {"eve"}), 0, "printed");
  ASSERT_TRUE(PollUntil([&] { return cups.Alerts("eve").find("media-") != std::string::npos; }))
      << "queue alerts: " << cups.Alerts("eve");
  const HelperAnswer empty = RunHelper(cups.Environment(), {"eve"});
  ExpectAnswer(empty, 1, "Out of paper");
  EXPECT_FALSE(Created(empty)) << empty.Describe();

  printer.SetPaper(true);
  EXPECT_TRUE(PollUntil([&] { return printer.CompletedJobs() == 2; }))
      << "queue alerts: " << cups.Alerts("eve");
  ASSERT_TRUE(cups.WaitUntilNoJobs());
  ExpectAnswer(RunHelper(cups.Environment(), {"eve"}), 0, "printed");
  EXPECT_TRUE(PollUntil([&] { return printer.CompletedJobs() == 3; }));
  ASSERT_TRUE(cups.WaitUntilNoJobs());
  EXPECT_EQ(printer.CompletedJobs(), 3);
}

TEST(HelperDriverless, APrinterThatTakesNoTextIsAnIoErrorAndTheJobIsCancelled) {
  TestScheduler cups;
  cups.Start();
  EverywherePrinter printer("image/urf");
  printer.Start();
  cups.AddQueue("urf", printer.Uri(), "everywhere");
  const HelperAnswer answer = RunHelper(cups.Environment(), {"urf"});
  ExpectAnswer(answer, 1, "Device I/O error");
  EXPECT_NE(answer.trace.find("Cancel-Job"), std::string::npos) << answer.trace;
  EXPECT_EQ(cups.UnfinishedJobs(), "");
  EXPECT_EQ(printer.CompletedJobs(), 0);
}

}  // namespace
