// The whole program under the faults of a hostile host: every signal that ends a process,
// printer files at their limits or shared with another run, links and devices that must not
// be printed to, a terminal that stops reading or hangs up, and a flood of typed-ahead keys.
// Each case says what the user sees and what is left on disk, and checks the terminal after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/program_session.h"
#include "support/process_table.h"
#if defined(TEAMCOST_PRINT_SERVICE_TESTS)
#include <cups/ipp.h>

#include "support/slow_link.h"
#include "support/stuck_server.h"
#include "support/test_scheduler.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string DisplayQuestion = "Color or Monocrome Display (C/m) ?";
const std::string PrintQuestion = "Do you wish to print this team (y/N) ?";
const std::string AnotherTeamQuestion = "Do you want to make another team (y/N) ?";

std::string Report(const std::string& message) {
  return message + " in module TEAMCOST at address 0001:0000";
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A field of /proc/<pid>/status, as text; empty when absent.
std::string StatusField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) return line.substr(field.size() + 1);
  }
  return "";
}

long StatusKib(pid_t pid, const std::string& field) {
  const std::string value = StatusField(pid, field);
  return value.empty() ? -1 : std::stol(value);
}

// The system call the program sleeps in and its arguments, from /proc/<pid>/syscall; empty
// while it runs.
std::vector<unsigned long long> SleepingCall(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string first;
  if (!(in >> first) || first.empty() || first[0] < '0' || first[0] > '9') return {};
  std::vector<unsigned long long> call{std::stoull(first)};
  std::string arg;
  while (in >> arg) call.push_back(std::stoull(arg, nullptr, 16));
  return call;
}

// The program waits for the terminal to take a frame: a write(2) that blocks, or the ppoll
// that waits for room with the held signals let through (no time limit, a signal mask).
bool WaitingForOutput(pid_t pid) {
  const std::vector<unsigned long long> call = SleepingCall(pid);
  if (call.empty()) return false;
  if (call[0] == SYS_write) return true;
  return call[0] == SYS_ppoll && call.size() > 4 && call[3] == 0 && call[4] != 0;
}

bool HasSignal(const std::string& maskField, int sig) {
  return !maskField.empty() && ((std::stoull(maskField, nullptr, 16) >> (sig - 1)) & 1);
}

// The program sleeps in the handler of `sig`: the signal has been taken (it is no longer
// pending) and is blocked, as it is while its handler runs.
bool WaitingInHandlerOf(pid_t pid, int sig) {
  if (SleepingCall(pid).empty()) return false;
  return HasSignal(StatusField(pid, "SigBlk"), sig) &&
         !HasSignal(StatusField(pid, "ShdPnd"), sig) && !HasSignal(StatusField(pid, "SigPnd"), sig);
}

std::string Described(const std::vector<unsigned long long>& call) {
  if (call.empty()) return "running";
  std::ostringstream out;
  out << "system call " << call[0] << " (";
  for (std::size_t i = 1; i < call.size() && i <= 6; ++i)
    out << (i > 1 ? ", " : "") << std::hex << call[i];
  out << ")";
  return out.str();
}

// Polls `predicate` without reading the terminal, as a stalled one does not.
bool WaitWithoutReading(const std::function<bool()>& predicate,
                        milliseconds limit = DefaultWaitLimit) {
  const auto end = Clock::now() + limit;
  while (!predicate()) {
    if (Clock::now() >= end) return false;
    const timespec nap{0, 2'000'000};
    nanosleep(&nap, nullptr);
  }
  return true;
}

// Answers the display question and waits until the title is being drawn: raw modes, the
// cursor hidden, a frame going out every few milliseconds.
void IntoTheTitle(PtySession& s) {
  ASSERT_TRUE(s.WaitForText(DisplayQuestion)) << s.ScreenText();
  s.SendKeys("c");
  ASSERT_TRUE(s.WaitUntil([&] { return s.Row(5).rfind(">", 0) == 0; }, IntroLimit))
      << s.ScreenText();
  ASSERT_TRUE(InRawModes(s.TermiosOfSlave()));
}

// ---- Every signal that would end the run ----

struct DeadlySignal {
  int number;
  std::string name;
};

std::vector<DeadlySignal> DeadlySignals() {
  std::vector<DeadlySignal> list = {
      {SIGUSR1, "USR1"},     {SIGUSR2, "USR2"}, {SIGALRM, "ALRM"}, {SIGVTALRM, "VTALRM"},
      {SIGPROF, "PROF"},     {SIGXCPU, "XCPU"}, {SIGSYS, "SYS"},   {SIGTRAP, "TRAP"},
      {SIGSTKFLT, "STKFLT"}, {SIGPWR, "PWR"},   {SIGIO, "IO"},
  };
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
    list.push_back({sig, "RTMIN+" + std::to_string(sig - SIGRTMIN)});
  return list;
}

TEST(DeadlySignals, EachGivesTheTerminalBackAndEndsTheRunByItself) {
  int passed = 0;
  const std::vector<DeadlySignal> signals = DeadlySignals();
  for (const DeadlySignal& sig : signals) {
    SCOPED_TRACE(sig.name);
    const int failuresBefore =
        ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    TempDir dir;
    PtySession s(Program, OptionsWithPrinter(dir.Path("printer.txt")));
    IntoTheTitle(s);
    s.Signal(sig.number);
    EXPECT_EQ(s.WaitExit(), 128 + sig.number) << s.ScreenText();
    ExpectTerminalGivenBack(s);
    EXPECT_EQ(s.CursorColumn(), 1);
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() ==
        failuresBefore)
      ++passed;
  }
  std::cout << "deadly signals that gave the terminal back: " << passed << " of " << signals.size()
            << "\n";
}

TEST(DeadlySignals, OneIgnoredByWhoeverStartedTheRunStaysIgnored) {
  TempDir dir;
  PtyOptions options = OptionsWithPrinter(dir.Path("printer.txt"));
  options.ignoredSignals = {SIGUSR1, SIGRTMIN};
  PtySession s(Program, options);
  IntoTheTitle(s);
  s.Signal(SIGUSR1);
  s.Signal(SIGRTMIN);
  // The title goes on to its end.
  ASSERT_TRUE(s.WaitForText("CONSTRUCTION AND COST", IntroLimit)) << s.ScreenText();
  EXPECT_TRUE(s.Running());
  s.Signal(SIGTERM);
  EXPECT_EQ(s.WaitExit(), 128 + SIGTERM);
  ExpectTerminalGivenBack(s);
}

// ---- Printers: what the user sees, what is on disk afterwards ----

// A tmpfs of a few pages of its own, mounted over `path` in a mount namespace of this test
// process where it may make one; empty when it may not, with the reason in `why`.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, const char* size, std::string& why) : path_(path) {
    mkdir(path.c_str(), 0700);
    if (unshare(CLONE_NEWNS) == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
      why = std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// Fills the file system that holds `path` up to its last byte.
void FillUp(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string chunk(4096, 'f');
  for (std::size_t size = chunk.size(); size > 0; size /= 2) {
    while (write(fd, chunk.data(), size) > 0) {
    }
  }
  close(fd);
}

// A block device node of its own for a loop device nobody uses; empty with the reason in
// `why` when none can be had.
std::string LoopDeviceNode(const std::string& path, std::string& why) {
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  const int index = control >= 0 ? ioctl(control, LOOP_CTL_GET_FREE) : -1;
  if (control >= 0) close(control);
  if (index < 0) {
    why = "no free loop device can be had here";
    return "";
  }
  if (mknod(path.c_str(), S_IFBLK | 0600, makedev(7, static_cast<unsigned>(index))) != 0) {
    why = std::string("no device node can be made here: ") + std::strerror(errno);
    return "";
  }
  return path;
}

// A pseudo-terminal standing in for a serial printer: what it printed is read from its master.
struct SerialPrinter {
  SerialPrinter() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
    // The slave's modes are kept only while it is open; this copy keeps it open.
    if (!slave.empty()) held = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (held >= 0) tcgetattr(held, &before);
  }
  ~SerialPrinter() {
    if (held >= 0) close(held);
    if (master >= 0) close(master);
  }
  std::string Printed() const {
    std::string bytes;
    char buffer[4096];
    pollfd ready{master, POLLIN, 0};
    while (poll(&ready, 1, 100) > 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }
  int master = -1;
  int held = -1;
  std::string slave;
  termios before{};
};

struct PrinterSetup {
  std::string binary = Program;
  std::string path;
  PtyOptions options;
  std::string earlier;            // the printer file's contents before the run
  std::string skipped;            // why the case cannot be tried here
  std::function<void()> between;  // after the report, before the question is answered again
  std::unique_ptr<SmallFileSystem> fileSystem;
  std::unique_ptr<SerialPrinter> serial;
};

struct PrinterCase {
  const char* name;
  std::function<void(PrinterSetup&, const TempDir&)> prepare;
  const char* message;  // the report, or null when the sheet prints
  bool printsOnSecondTry;
  // What must hold afterwards, given the team's hit points.
  std::function<void(const PrinterSetup&, const TempDir&, int)> afterwards;
};

std::string MakeFile(const std::string& path, std::size_t size) {
  std::string bytes;
  while (bytes.size() < size) bytes += "earlier sheet line\r\n";
  bytes.resize(size);
  WriteFileBytes(path, bytes);
  return bytes;
}

void ExpectFileHolds(const PrinterSetup& p, const std::string& contents) {
  EXPECT_EQ(ReadFileBytes(p.path), contents);
}

TEST(PrinterFaults, EachFaultIsReportedAndLeavesTheDiskAsItWasOrWithWholeSheets) {
  const std::string absentDev = "/dev/teamcost-absent-" + std::to_string(getpid());
  const PrinterCase cases[] = {
      {"ulimit -f reached in the middle of the sheet",
       [](PrinterSetup& p, const TempDir& dir) {
         p.path = dir.Path("printer.txt");
         p.earlier = MakeFile(p.path, 2000);
         p.options.fileSizeLimit = p.earlier.size() + 100;
       },
       "Out of paper", false,
       [](const PrinterSetup& p, const TempDir&, int) { ExpectFileHolds(p, p.earlier); }},
      {"a tmpfs that fills in the middle of the sheet, then has room",
       [](PrinterSetup& p, const TempDir& dir) {
         p.fileSystem = std::make_unique<SmallFileSystem>(dir.Path("small"), "16k", p.skipped);
         if (!p.fileSystem->Mounted()) return;
         p.path = dir.Path("small/printer.txt");
         p.earlier = MakeFile(p.path, 4000);  // its page has room for less than a sheet
         const std::string filler = dir.Path("small/filler");
         FillUp(filler);
         p.between = [filler] { unlink(filler.c_str()); };
       },
       "Out of paper", true,
       [](const PrinterSetup& p, const TempDir&, int hitPoints) {
         ExpectFileHolds(p, p.earlier + RoadSheetOnPaper(hitPoints));
       }},
      {"a link to a file that is not there",
       [](PrinterSetup& p, const TempDir& dir) {
         p.path = dir.Path("printer.txt");
         ASSERT_EQ(symlink(dir.Path("missing").c_str(), p.path.c_str()), 0);
       },
       "Device unavailable", false,
       [](const PrinterSetup&, const TempDir& dir, int) {
         EXPECT_FALSE(Exists(dir.Path("missing")));
       }},
      {"a link to a /dev node that is not there",
       [&](PrinterSetup& p, const TempDir& dir) {
         p.path = dir.Path("printer");
         ASSERT_EQ(symlink(absentDev.c_str(), p.path.c_str()), 0);
       },
       "Device unavailable", false,
       [&](const PrinterSetup&, const TempDir&, int) {
         const bool created = Exists(absentDev);
         if (created) unlink(absentDev.c_str());
         EXPECT_FALSE(created);
       }},
      {"a block device",
       [](PrinterSetup& p, const TempDir& dir) {
         p.path = LoopDeviceNode(dir.Path("disk"), p.skipped);
       },
       "Device unavailable", false, [](const PrinterSetup&, const TempDir&, int) {}},
      {"a serial printer (a pseudo-terminal)",
       [](PrinterSetup& p, const TempDir&) {
         p.serial = std::make_unique<SerialPrinter>();
         ASSERT_GE(p.serial->held, 0);
         p.path = p.serial->slave;
       },
       nullptr, false,
       [](const PrinterSetup& p, const TempDir&, int hitPoints) {
         const std::string printed = p.serial->Printed();
         EXPECT_EQ(printed, RoadSheetOnPaper(hitPoints));
         EXPECT_EQ(printed.find("\r\r\n"), std::string::npos);
         termios after{};
         ASSERT_EQ(tcgetattr(p.serial->held, &after), 0);
         EXPECT_EQ(ModesDifference(after, p.serial->before), "");
       }},
      {"the program's own terminal, by /dev/tty",
       [](PrinterSetup& p, const TempDir&) { p.path = "/dev/tty"; }, "Device unavailable", false,
       [](const PrinterSetup&, const TempDir&, int) {}},
      // Its name is known only once it runs: a shell looks it up and starts the program.
      {"the program's own terminal, by its name",
       [](PrinterSetup& p, const TempDir&) {
         p.binary = "/bin/sh";
         p.options.arguments = {"-c", "TEAMCOST_PRINTER=$(tty) exec " + Program};
         p.path = "(the terminal)";
       },
       "Device unavailable", false, [](const PrinterSetup&, const TempDir&, int) {}},
  };

  int tried = 0;
  int skipped = 0;
  for (const PrinterCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PrinterSetup p;
    c.prepare(p, dir);
    if (!p.skipped.empty()) {
      std::cout << "not tried: " << c.name << ": " << p.skipped << "\n";
      ++skipped;
      continue;
    }
    ASSERT_FALSE(p.path.empty());
    ++tried;
    p.options.environment.emplace_back("TEAMCOST_PRINTER", p.path);
    PtySession s(p.binary, p.options);
    const int hitPoints = DriveRoadTeamToPrintQuestion(s);
    ASSERT_GT(hitPoints, 0) << s.ScreenText();
    s.SendKeys("y");
    if (c.message != nullptr) {
      ASSERT_TRUE(s.WaitUntil([&] { return s.Row(8) == "Hit any key to continue"; }, IntroLimit))
          << s.ScreenText();
      EXPECT_EQ(s.Row(4), PrintQuestion);
      EXPECT_EQ(s.Row(6), Report(c.message));
      if (p.between) p.between();
      ASSERT_TRUE(s.WaitUntilWaiting());
      s.SendKeys(" ");
      ASSERT_TRUE(s.WaitUntil([&] { return s.Row(9) == PrintQuestion; })) << s.ScreenText();
      s.SendKeys(c.printsOnSecondTry ? "y" : "n");
    }
    ASSERT_TRUE(s.WaitForText(AnotherTeamQuestion)) << s.ScreenText();
    EXPECT_EQ(s.Row(4), AnotherTeamQuestion);
    s.SendKeys("n");
    EXPECT_EQ(s.WaitExit(), 0);
    ExpectTerminalGivenBack(s);
    c.afterwards(p, dir, hitPoints);
  }
  std::cout << "printer faults tried: " << tried << ", not tried here: " << skipped << "\n";
}

// The sheets of `paper`, each from its rule line to the next; empty rows are kept.
std::vector<std::string> Sheets(const std::string& paper) {
  const std::string rule = std::string(30, '=') + "\r\n";
  std::vector<std::string> sheets;
  std::size_t at = paper.find(rule);
  if (at != 0) return {paper};
  while (at != std::string::npos) {
    const std::size_t next = paper.find(rule, at + rule.size());
    sheets.push_back(paper.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  return sheets;
}

TEST(PrinterFaults, TwoRunsPrintingToOneFileAtOnceLeaveEverySheetWhole) {
  constexpr int Teams = 10;
  TempDir dir;
  const std::string path = dir.Path("printer.txt");
  PtySession first(Program, OptionsWithPrinter(path));
  PtySession second(Program, OptionsWithPrinter(path));
  PtySession* const both[] = {&first, &second};
  for (PtySession* s : both) ASSERT_TRUE(PassIntroQuickly(*s, "c", "2", "L"));
  // Waits on one run while the other's output is read too, so that neither stalls.
  const auto waitUntil = [&](PtySession& s, const std::function<bool()>& predicate) {
    PtySession& other = &s == &first ? second : first;
    return s.WaitUntil([&] {
      other.Pump();
      return predicate();
    });
  };
  for (int team = 0; team < Teams; ++team) {
    SCOPED_TRACE("team " + std::to_string(team + 1));
    for (PtySession* s : both) {
      s->SendKeys((team > 0 ? "2L" : "") + RoadShieldsToHitPoints + RoadTotalToPrintQuestion);
    }
    for (PtySession* s : both) {
      ASSERT_TRUE(waitUntil(*s, [&] { return s->Row(4) == PrintQuestion; })) << s->ScreenText();
      ASSERT_TRUE(s->WaitUntilWaiting());
    }
    // Both are told to print at the same moment.
    first.SendKeys("y");
    second.SendKeys("y");
    for (PtySession* s : both) {
      ASSERT_TRUE(waitUntil(*s, [&] { return s->Row(4) == AnotherTeamQuestion; }))
          << s->ScreenText();
      s->SendKeys(team + 1 < Teams ? "y" : "n");
    }
  }
  for (PtySession* s : both) {
    EXPECT_EQ(s->WaitExit(), 0) << s->ScreenText();
    ExpectTerminalGivenBack(*s);
  }
  const std::vector<std::string> sheets = Sheets(ReadFileBytes(path));
  EXPECT_EQ(sheets.size(), 2u * Teams);
  int whole = 0;
  for (const std::string& sheet : sheets) {
    const std::size_t at = sheet.find("Hit Points : ");
    const int hitPoints =
        at == std::string::npos ? -1 : NumberAfter(sheet.substr(at, 20), "Hit Points :");
    if (sheet == RoadSheetOnPaper(hitPoints)) ++whole;
  }
  EXPECT_EQ(whole, 2 * Teams) << ReadFileBytes(path).substr(0, 3000);
  std::cout << "sheets printed by two runs at once: " << sheets.size() << ", whole: " << whole
            << "\n";
}

// ---- A terminal that stops reading ----

struct StallCase {
  const char* name;
  std::function<void(PtySession&)> act;
  int status;            // how the run ends
  bool stops;            // stops (TSTP) rather than ends
  bool terminalStaysOn;  // the terminal is still there to look at afterwards
};

TEST(StalledTerminal, StopsKillsAndAHangupTakeEffectWithinASecond) {
  const StallCase cases[] = {
      {"TERM", [](PtySession& s) { s.Signal(SIGTERM); }, 128 + SIGTERM, false, true},
      {"HUP", [](PtySession& s) { s.Signal(SIGHUP); }, 128 + SIGHUP, false, true},
      {"INT", [](PtySession& s) { s.Signal(SIGINT); }, 128 + SIGINT, false, true},
      {"QUIT", [](PtySession& s) { s.Signal(SIGQUIT); }, 128 + SIGQUIT, false, true},
      {"TSTP", [](PtySession& s) { s.Signal(SIGTSTP); }, 128 + SIGTERM, true, true},
      {"the terminal hangs up", [](PtySession& s) { s.HangUp(); }, 128 + SIGHUP, false, false},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PtySession s(Program, OptionsWithPrinter(dir.Path("printer.txt")));
    IntoTheTitle(s);
    s.StallReading();
    ASSERT_TRUE(WaitWithoutReading([&] { return WaitingForOutput(s.Pid()); }))
        << "the program never waited for the terminal; it is in "
        << Described(SleepingCall(s.Pid()));

    const auto start = Clock::now();
    c.act(s);
    if (c.stops) {
      ASSERT_TRUE(s.WaitStopped(milliseconds(5000)));
    } else {
      ASSERT_EQ(s.WaitExit(milliseconds(5000)), c.status);
    }
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_LT(took.count(), 1000) << "took effect after " << took.count() << " ms";
    if (!c.terminalStaysOn) continue;
    // As far as it can be without the terminal reading: its modes.
    EXPECT_EQ(ModesDifference(s.TermiosOfSlave(), s.InitialTermios()), "");

    s.ResumeReading();
    if (c.stops) {
      s.Signal(SIGCONT);
      EXPECT_TRUE(s.WaitUntil([&] { return InRawModes(s.TermiosOfSlave()); }));
      // The title goes on after the stop, drawn whole again.
      ASSERT_TRUE(s.WaitForText("CONSTRUCTION AND COST", IntroLimit)) << s.ScreenText();
      s.Signal(SIGTERM);
      EXPECT_EQ(s.WaitExit(), c.status);
      ExpectTerminalGivenBack(s);
    }
  }
}

// A stop or kill while the terminal is full and its output non-blocking (as a program run
// before may leave it): the restore bytes wait for room, so that once the terminal reads
// again the cursor shows and the colours are the user's.
TEST(StalledTerminal, RestoreBytesWaitForRoomInAFullTerminal) {
  struct Case {
    const char* name;
    int sig;
    bool duringAFrame;  // else at a question, between frames
  };
  const Case cases[] = {
      {"TERM at a question", SIGTERM, false},
      {"TSTP at a question", SIGTSTP, false},
      {"TERM during a frame", SIGTERM, true},
      {"TSTP during a frame", SIGTSTP, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PtySession s(Program, OptionsWithPrinter(dir.Path("printer.txt")));
    if (c.duringAFrame) {
      IntoTheTitle(s);
    } else {
      ASSERT_TRUE(PassIntroQuickly(s, "c", "2", "L")) << s.ScreenText();
      ASSERT_TRUE(s.WaitForText("purchase shields (y/N) ?")) << s.ScreenText();
      ASSERT_TRUE(s.WaitUntilWaiting());
    }
    s.MakeSharedOutputNonBlocking();
    s.StallReading();
    if (c.duringAFrame) {
      ASSERT_TRUE(WaitWithoutReading([&] { return WaitingForOutput(s.Pid()); }));
    }
    s.Signal(c.sig);
    // Until the handler waits for room, or the run has ended without waiting.
    ASSERT_TRUE(
        WaitWithoutReading([&] { return WaitingInHandlerOf(s.Pid(), c.sig) || !s.Running(); }));
    s.ResumeReading();
    if (c.sig == SIGTSTP) {
      ASSERT_TRUE(s.WaitStopped());
      EXPECT_TRUE(s.CursorVisible());
      s.Signal(SIGTERM);
      s.Signal(SIGCONT);
      EXPECT_EQ(s.WaitExit(), 128 + SIGTERM);
    } else {
      EXPECT_EQ(s.WaitExit(), 128 + c.sig);
    }
    ExpectTerminalGivenBack(s);
  }
}

// ---- Typed-ahead keys ----

TEST(Typeahead, AMegabyteTypedDuringTheTitleKeepsMemoryFlat) {
  TempDir dir;
  PtyOptions options = OptionsWithPrinter(dir.Path("printer.txt"));
  // Freed memory is used again at once, so that the resident set shows what is kept.
  options.environment.emplace_back("ASAN_OPTIONS", "quarantine_size_mb=0");
  PtySession s(Program, options);
  IntoTheTitle(s);
  const long before = StatusKib(s.Pid(), "VmRSS");
  ASSERT_GT(before, 0);
  // The first chooses force level 2; the armor question passes over the rest without a word.
  s.SendKeys(std::string(1 << 20, '2'));
  ASSERT_TRUE(s.WaitForText("Step 2 : Select Armor", IntroLimit)) << s.ScreenText();
  // Every key that was kept has been refused: the program waits for the next one.
  ASSERT_TRUE(s.WaitUntil(
      [&] {
        const std::vector<unsigned long long> call = SleepingCall(s.Pid());
        return !call.empty() && call[0] == SYS_ppoll && call.size() > 2 && call[2] == 2;
      },
      std::chrono::seconds(60)));
  const long peak = StatusKib(s.Pid(), "VmHWM");
  const long grown = peak - before;
  std::cout << "resident set: " << before << " KiB before the keys, peak " << peak
            << " KiB after 1 MiB of them\n";
  EXPECT_LT(grown, 1024) << "KiB grown";
#if !defined(TEAMCOST_SANITIZED)
  EXPECT_LT(peak, 5 * 1024) << "KiB at the peak";
#endif
  s.Signal(SIGTERM);
  EXPECT_EQ(s.WaitExit(), 128 + SIGTERM);
  ExpectTerminalGivenBack(s);
}

// Redirected input is not typeahead: more keys than a keyboard buffer holds are all used.
TEST(Typeahead, RedirectedInputLongerThanTheKeyQueueLosesNoByte) {
  TempDir dir;
  const std::string printer = dir.Path("printer.txt");
  // The change menu ignores 'x' without drawing; the keys after them finish and print.
  const std::string keys = "c2L" + RoadShieldsToHitPoints + "   " + std::string(10000, 'x') + "Nyn";
  RedirectOptions options = RedirectWithPrinter(printer, keys);
  options.limit = std::chrono::seconds(60);
  for (InputFrom from : {InputFrom::File, InputFrom::Pipe}) {
    SCOPED_TRACE(from == InputFrom::File ? "from a file" : "from a pipe");
    unlink(printer.c_str());
    options.inputFrom = from;
    const RedirectedRun run = RunRedirected(Program, options);
    EXPECT_EQ(run.status, 0) << run.errors;
    const std::vector<std::string> sheets = Sheets(ReadFileBytes(printer));
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_NE(sheets[0].find("Cost =  2800"), std::string::npos) << sheets[0];
  }
}

#if defined(TEAMCOST_PRINT_SERVICE_TESTS)
// ---- The print helper, when the run ends while a sheet is on its way ----

// A run whose sheet goes to the print service; every process it starts carries its marker.
struct PrintingRun {
  TempDir dir;
  std::string Marker() const { return "TEAMCOST_TEST_RUN=" + dir.Root(); }
  PtyOptions Options(const std::string& server, const EnvironmentChanges& client = {}) const {
    PtyOptions options;
    options.environment.insert(options.environment.end(), client.begin(), client.end());
    options.environment.emplace_back("CUPS_SERVER", server);
    if (client.empty()) {
      options.environment.emplace_back("HOME", dir.Root());
      options.environment.emplace_back("CUPS_SERVERROOT", dir.Root());
    }
    options.environment.emplace_back("TEAMCOST_PRINTER", std::nullopt);
    options.environment.emplace_back("TEAMCOST_TEST_RUN", dir.Root());
    return options;
  }
};

struct KillSignal {
  int number;
  std::string name;
};

const std::vector<KillSignal> KillSignals = {
    {SIGTERM, "TERM"}, {SIGHUP, "HUP"},   {SIGINT, "INT"},           {SIGQUIT, "QUIT"},
    {SIGUSR1, "USR1"}, {SIGALRM, "ALRM"}, {SIGRTMIN + 1, "RTMIN+1"}, {SIGKILL, "KILL"},
};

// Kills the run and waits for its helper: how long the helper outlived it; a negative time
// when it was still there after five seconds.
milliseconds KillAndTimeTheHelper(PtySession& s, const PrintingRun& run, const KillSignal& sig) {
  s.Signal(sig.number);
  EXPECT_EQ(s.WaitExit(), 128 + sig.number) << s.ScreenText();
  const auto died = Clock::now();
  if (!PollUntil([&] { return ProcessesWith(run.Marker()).empty(); }, milliseconds(5000),
                 milliseconds(5)))
    return milliseconds(-1);
  return std::chrono::duration_cast<milliseconds>(Clock::now() - died);
}

void PrintTo(const KillSignal& sig, std::ostream* out) {
  *out << sig.name;
}

class PrintHelperKilledWithTheRun : public ::testing::TestWithParam<KillSignal> {};

// A scheduler that takes the connection and never answers, and the run killed a second after
// yes: the terminal is given back (but after KILL, which nothing can catch), and the helper
// is gone within a second, ended by the run as it dies or, after KILL, by itself as its
// answer's reader goes.
TEST_P(PrintHelperKilledWithTheRun, NoneOutlivesTheRunByASecond) {
  const KillSignal& sig = GetParam();
  StuckServer silent(StuckServer::Mode::Silent);
  PrintingRun run;
  PtySession s(Program, run.Options(silent.Socket()));
  ASSERT_GT(DriveRoadTeamToPrintQuestion(s), 0) << s.ScreenText();
  const auto yes = Clock::now();
  s.SendKeys("y");
  ASSERT_TRUE(PollUntil([&] { return ProcessesWith(run.Marker()).size() >= 2; }))
      << "no helper started";
  std::this_thread::sleep_until(yes + milliseconds(1000));
  const milliseconds outlived = KillAndTimeTheHelper(s, run, sig);
  EXPECT_GE(outlived.count(), 0) << "the helper is still running";
  EXPECT_LT(outlived.count(), 1000);
  if (sig.number != SIGKILL) ExpectTerminalGivenBack(s);
  std::cout << sig.name << ": the helper outlived the run by " << outlived.count() << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(Signals, PrintHelperKilledWithTheRun, ::testing::ValuesIn(KillSignals),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '+', '_');
                           return name;
                         });

// The run killed while the sheet is held up on its way to a real scheduler: the job, which
// the scheduler does not have yet, is cancelled and nothing prints. A run that is not killed
// leaves no helper once the sheet has printed.
TEST(PrintHelperKilledWithTheRun, AJobNotYetTakenIsCancelledAndAnAnsweredOneLeavesNoHelper) {
  for (const char* what : {"TERM", "KILL", "not killed"}) {
    SCOPED_TRACE(what);
    TestScheduler cups;
    cups.Start();
    cups.AddCaptureQueue("alpha");
    cups.Tool("lpadmin", {"-d", "alpha"});
    SlowLink link(cups.Socket());
    const bool killed = std::string(what) != "not killed";
    if (killed) link.Hold(IPP_OP_SEND_DOCUMENT);
    PrintingRun run;
    PtySession s(Program, run.Options(link.Socket(), cups.Environment()));
    const int hitPoints = DriveRoadTeamToPrintQuestion(s);
    ASSERT_GT(hitPoints, 0) << s.ScreenText();
    s.SendKeys("y");
    if (killed) {
      ASSERT_TRUE(PollUntil([&] { return link.Holding(); }));
      const KillSignal sig = std::string(what) == "KILL" ? KillSignals.back() : KillSignals[0];
      const milliseconds outlived = KillAndTimeTheHelper(s, run, sig);
      EXPECT_GE(outlived.count(), 0) << "the helper is still running";
      EXPECT_LT(outlived.count(), 1000);
      link.Release();
      EXPECT_TRUE(cups.WaitUntilNoJobs()) << "left: " << cups.UnfinishedJobs();
      EXPECT_EQ(cups.Captured("alpha"), "");
    } else {
      ASSERT_TRUE(s.WaitUntil([&] { return s.Row(4) == AnotherTeamQuestion; })) << s.ScreenText();
      EXPECT_EQ(ProcessesWith(run.Marker()), std::vector<pid_t>{s.Pid()}) << "a helper is left";
      s.SendKeys("n");
      EXPECT_EQ(s.WaitExit(), 0);
      ExpectTerminalGivenBack(s);
      ASSERT_TRUE(cups.WaitUntilNoJobs());
      EXPECT_EQ(cups.Captured("alpha"), RoadSheetOnPaper(hitPoints));
    }
  }
}
#endif

}  // namespace
