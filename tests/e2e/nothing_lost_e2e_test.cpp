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
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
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

// A SIGHUP from kill(1) too, as long as the terminal is there (its hangup: below).
TEST(DeadlySignals, OneIgnoredByWhoeverStartedTheRunStaysIgnored) {
  TempDir dir;
  PtyOptions options = OptionsWithPrinter(dir.Path("printer.txt"));
  options.ignoredSignals = {SIGUSR1, SIGRTMIN, SIGHUP};
  PtySession s(Program, options);
  IntoTheTitle(s);
  s.Signal(SIGUSR1);
  s.Signal(SIGRTMIN);
  s.Signal(SIGHUP);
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
  bool MakeReadOnly() {
    return mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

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
  termios Modes() const {
    termios now{};
    tcgetattr(held, &now);
    return now;
  }
  // Fills what the terminal can hold, so that it takes no byte more until it is read, with
  // output processing on or off. Filled with it on, a terminal still takes bytes sent raw;
  // and the kernel moves what was written on towards the master a little later, which makes
  // room again: the terminal is full once it has stayed full for a while.
  void Fill() const {
    termios raw = before;
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(held, TCSANOW, &raw);
    fcntl(held, F_SETFL, fcntl(held, F_GETFL) | O_NONBLOCK);
    const std::string chunk(4096, 'f');
    for (int full = 0; full < 5;) {
      bool took = false;
      while (write(held, chunk.data(), chunk.size()) > 0) took = true;
      full = took ? 0 : full + 1;
      const timespec nap{0, 20'000'000};
      nanosleep(&nap, nullptr);
    }
    tcsetattr(held, TCSANOW, &before);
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
  std::string earlier;                         // the printer file's contents before the run
  std::string skipped;                         // why the case cannot be tried here
  std::function<void(PtySession&)> beforeYes;  // at the print question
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

// Leaves the running program no descriptor to spare: its limit becomes the lowest number it
// has not opened.
void TakeAwayFreeDescriptors(pid_t pid) {
  rlim_t lowest = 0;
  while (std::filesystem::exists("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(lowest)))
    ++lowest;
  const rlimit limit{lowest, lowest};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
}

TEST(PrinterFaults, EachFaultIsReportedAndLeavesTheDiskAsItWasOrWithWholeSheets) {
  const std::string absentDev = "/dev/teamcost-absent-" + std::to_string(getpid());
  const PrinterCase cases[] = {
      // Files that were not there: the sheet that could not go in leaves none.
      {"an absent file beyond ulimit -f",
       [](PrinterSetup& p, const TempDir& dir) {
         p.path = dir.Path("printer.txt");
         p.options.fileSizeLimit = 100;
       },
       "Out of paper", false,
       [](const PrinterSetup& p, const TempDir&, int) { EXPECT_FALSE(Exists(p.path)); }},
      {"an absent file on a full tmpfs, then room",
       [](PrinterSetup& p, const TempDir& dir) {
         p.fileSystem = std::make_unique<SmallFileSystem>(dir.Path("small"), "16k", p.skipped);
         if (!p.fileSystem->Mounted()) return;
         p.path = dir.Path("small/printer.txt");
         const std::string filler = dir.Path("small/filler");
         FillUp(filler);
         p.between = [filler, path = p.path] {
           EXPECT_FALSE(Exists(path)) << "left after the failed sheet";
           unlink(filler.c_str());
         };
       },
       "Out of paper", true,
       [](const PrinterSetup& p, const TempDir&, int hitPoints) {
         ExpectFileHolds(p, RoadSheetOnPaper(hitPoints));
       }},
      // Out of descriptors is no missing device.
      {"a file, the program out of descriptors",
       [](PrinterSetup& p, const TempDir& dir) {
         p.path = dir.Path("printer.txt");
         p.earlier = MakeFile(p.path, 100);
         // The sanitizers need descriptors of their own to look at a call.
         p.binary = TEAMCOST_PLAIN_BINARY;
         p.beforeYes = [](PtySession& s) { TakeAwayFreeDescriptors(s.Pid()); };
       },
       "Device I/O error", false,
       [](const PrinterSetup& p, const TempDir&, int) { ExpectFileHolds(p, p.earlier); }},
      // Files that were there: their bytes as they were.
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
    if (p.beforeYes) p.beforeYes(s);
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

// How many of `sheets` are the road team's, whole, with the hit points each shows.
int WholeRoadSheets(const std::vector<std::string>& sheets) {
  int whole = 0;
  for (const std::string& sheet : sheets) {
    const std::size_t at = sheet.find("Hit Points : ");
    const int hitPoints =
        at == std::string::npos ? -1 : NumberAfter(sheet.substr(at, 20), "Hit Points :");
    if (sheet == RoadSheetOnPaper(hitPoints)) ++whole;
  }
  return whole;
}

// `paper` is `count` whole sheets of the road team and nothing else.
bool HoldsRoadSheets(const std::string& paper, int count) {
  const std::vector<std::string> sheets = Sheets(paper);
  if (count == 0) return paper.empty();
  return static_cast<int>(sheets.size()) == count && WholeRoadSheets(sheets) == count;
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
  const int whole = WholeRoadSheets(sheets);
  EXPECT_EQ(whole, 2 * Teams) << ReadFileBytes(path).substr(0, 3000);
  std::cout << "sheets printed by two runs at once: " << sheets.size() << ", whole: " << whole
            << "\n";
}

// ---- The roster file ----

const std::string RosterFailure = "Not kept in the roster: ";

// Two teams at a terminal, the first printed and the second not: the roster file gets both
// sheets, whole and in order, exactly as the printer file got the first, after what it held.
TEST(Roster, AFileGetsEveryFinalSheetPrintedOrNotExactlyAsThePrinterDoes) {
  TempDir dir;
  const std::string roster = dir.Path("roster.txt");
  const std::string earlier = "an earlier game\r\n";
  WriteFileBytes(roster, earlier);
  PtyOptions options = OptionsWithPrinter(dir.Path("printer.txt"));
  options.environment.emplace_back("TEAMCOST_ROSTER", roster);
  PtySession s(Program, options);
  const int first = DriveRoadTeamToPrintQuestion(s);
  ASSERT_GT(first, 0) << s.ScreenText();
  EXPECT_EQ(ReadFileBytes(roster), earlier + RoadSheetOnPaper(first)) << "at the print question";
  s.SendKeys("y");
  ASSERT_TRUE(s.WaitForText(AnotherTeamQuestion, IntroLimit)) << s.ScreenText();
  s.SendKeys("y2L");
  const int second = DriveRoadTeamToSheet(s);
  ASSERT_GT(second, 0) << s.ScreenText();
  s.SendKeys(" N");
  ASSERT_TRUE(s.WaitForText(PrintQuestion)) << s.ScreenText();
  EXPECT_FALSE(s.ScreenContains(RosterFailure));
  s.SendKeys("nn");
  EXPECT_EQ(s.WaitExit(), 0) << s.ScreenText();
  ExpectTerminalGivenBack(s);
  EXPECT_EQ(ReadFileBytes(dir.Path("printer.txt")), RoadSheetOnPaper(first));
  EXPECT_EQ(ReadFileBytes(roster), earlier + RoadSheetOnPaper(first) + RoadSheetOnPaper(second));
}

// The road twice, at the keys of a redirected run: the first sheet printed, the second not.
const std::string TwoTeamsKeys = "c" + RoadToPrintQuestion + "yy" + RoadToEnd;

// The paper sheets of the road team's sheets a transcript shows, in order.
std::vector<std::string> SheetsShown(const std::vector<std::vector<std::string>>& frames) {
  std::vector<std::string> sheets;
  for (const auto& frame : frames) {
    if (std::find(frame.begin(), frame.end(), "Your team as it now exists :") == frame.end())
      continue;
    for (const std::string& row : frame) {
      const int hitPoints = NumberAfter(row, "Hit Points :");
      if (hitPoints > 0) sheets.push_back(RoadSheetOnPaper(hitPoints));
    }
  }
  return sheets;
}

// What a roster case names in TEAMCOST_ROSTER, and the file that means.
struct RosterPlace {
  std::string setting;
  std::string file;
  std::string skipped;  // why the case cannot be tried here
};

// A roster that cannot keep a sheet says so in one line above the print question, and loses
// nothing else: printing works (on a printer terminal, which no file size limit touches), the
// run goes on to another team, whose sheet is tried again;
// a file that was there keeps its bytes, one the program made for a sheet that did not go in
// is removed. Beside them, rosters that keep every sheet.
TEST(Roster, AFailingRosterIsSaidAndLosesNothingElse) {
  struct Case {
    const char* name;
    std::function<RosterPlace(const TempDir&, RedirectOptions&)> prepare;
    const char* message;  // for each sheet; null when the roster keeps them
    std::function<void(const RosterPlace&, const std::string& sheets)> afterwards;
  };
  const auto keepsEverySheet = [](const RosterPlace& place, const std::string& sheets) {
    EXPECT_EQ(ReadFileBytes(place.file), sheets);
  };
  const auto noFile = [](const RosterPlace& place, const std::string&) {
    EXPECT_FALSE(Exists(place.file));
  };
  const auto asItWas = [](const RosterPlace& place, const std::string&) {
    EXPECT_EQ(ReadFileBytes(place.file), std::string(1000, 'e'));
  };
  const auto named = [](const std::string& path) { return RosterPlace{path, path, ""}; };
  // Each case's redirections are a shell's: `limit` a ulimit -f in blocks, or none.
  const auto underShell = [](RedirectOptions& options, const std::string& limit) {
    options.arguments = {"-c",
                         (limit.empty() ? "" : "ulimit -f " + limit + "; ") + "exec " + Program};
  };
  std::unique_ptr<SmallFileSystem> small;
  const Case cases[] = {
      {"a full device", [&](const TempDir&, RedirectOptions&) { return named("/dev/full"); },
       "Out of paper", [](const RosterPlace&, const std::string&) {}},
      {"a kernel file nobody may write",
       [&](const TempDir&, RedirectOptions&) { return named("/proc/sys/kernel/ostype"); },
       "Permission denied", [](const RosterPlace&, const std::string&) {}},
      {"in a folder that is not there",
       [&](const TempDir& dir, RedirectOptions&) { return named(dir.Path("absent/roster.txt")); },
       "Device unavailable", noFile},
      {"on a read-only file system",
       [&](const TempDir& dir, RedirectOptions&) {
         RosterPlace place = named(dir.Path("ro/roster.txt"));
         small = std::make_unique<SmallFileSystem>(dir.Path("ro"), "64k", place.skipped);
         if (small->Mounted() && !small->MakeReadOnly()) place.skipped = "no read-only remount";
         return place;
       },
       "Permission denied", noFile},
      {"the pipe of standard output",
       [&](const TempDir&, RedirectOptions&) { return named("/dev/stdout"); }, "Device unavailable",
       [](const RosterPlace&, const std::string&) {}},
      {"absent, beyond ulimit -f",
       [&](const TempDir& dir, RedirectOptions& options) {
         underShell(options, "0");
         return named(dir.Path("roster.txt"));
       },
       "Out of paper", noFile},
      {"there before, beyond ulimit -f",
       [&](const TempDir& dir, RedirectOptions& options) {
         WriteFileBytes(dir.Path("roster.txt"), std::string(1000, 'e'));
         underShell(options, "2");
         return named(dir.Path("roster.txt"));
       },
       "Out of paper", asItWas},
      {"absent", [&](const TempDir& dir, RedirectOptions&) { return named(dir.Path("r.txt")); },
       nullptr, keepsEverySheet},
      {"~/ in the home folder",
       [&](const TempDir& dir, RedirectOptions& options) {
         options.environment.emplace_back("HOME", dir.Root());
         return RosterPlace{"~/roster.txt", dir.Path("roster.txt"), ""};
       },
       nullptr, keepsEverySheet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    small.reset();
    const SerialPrinter printer;
    ASSERT_GE(printer.held, 0);
    RedirectOptions options = RedirectWithPrinter(printer.slave, TwoTeamsKeys);
    const RosterPlace place = c.prepare(dir, options);
    if (!place.skipped.empty()) {
      std::cout << "not tried: " << c.name << ": " << place.skipped << "\n";
      continue;
    }
    options.environment.emplace_back("TEAMCOST_ROSTER", place.setting);
    const RedirectedRun run =
        RunRedirected(options.arguments.empty() ? Program : "/bin/sh", options);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    const auto frames = TranscriptFrames(run.output);
    ASSERT_FALSE(frames.empty()) << run.output.substr(0, 3000);
    int questions = 0;
    int said = 0;
    for (const auto& frame : frames) {
      if (std::find(frame.begin(), frame.end(), PrintQuestion) == frame.end()) continue;
      ++questions;
      // Row 4 holds the question, or the roster's word with the question two rows below it.
      if (frame[3] == PrintQuestion) continue;
      ++said;
      EXPECT_EQ(frame[3], RosterFailure + (c.message ? c.message : ""));
      EXPECT_EQ(frame[5], PrintQuestion);
    }
    EXPECT_EQ(questions, 2) << "the print question for each team";
    EXPECT_EQ(said, c.message ? 2 : 0) << "once for each sheet";
    EXPECT_EQ(frames.back()[3], AnotherTeamQuestion) << "the run went on to its end";
    const std::vector<std::string> sheets = SheetsShown(frames);
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(printer.Printed(), sheets[0]) << "the first team printed";
    c.afterwards(place, sheets[0] + sheets[1]);
  }
}

// ---- A terminal that stops reading ----

// The title being drawn into a terminal that has stopped reading: the program waits for it to
// take the frame.
void StalledDuringAFrame(PtySession& s) {
  IntoTheTitle(s);
  s.StallReading();
  ASSERT_TRUE(WaitWithoutReading([&] { return WaitingForOutput(s.Pid()); }))
      << "the program never waited for the terminal; it is in " << Described(SleepingCall(s.Pid()));
}

// The road to the shields question, which waits for its key.
void AtTheShieldsQuestion(PtySession& s) {
  ASSERT_TRUE(PassIntroQuickly(s, "c", "2", "L")) << s.ScreenText();
  ASSERT_TRUE(s.WaitForText("purchase shields (y/N) ?")) << s.ScreenText();
  ASSERT_TRUE(s.WaitUntilWaiting());
}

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
    ASSERT_NO_FATAL_FAILURE(StalledDuringAFrame(s));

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

// How a run that meets a hangup was started: SIGHUP at its default, or ignored (as under nohup),
// where the kernel still sends it SIGHUP as the session's leader, or under a shell that leads
// the session and ignores SIGHUP too, so that no SIGHUP comes at all. The binary to start.
struct Startup {
  const char* name;
  bool ignored;
  bool underAShell;
  std::string Prepare(PtyOptions& options) const {
    if (ignored) options.ignoredSignals = {SIGHUP};
    if (!underAShell) return Program;
    options.arguments = {"-c", "trap '' HUP; " + Program + "; exit $?"};
    options.programIsChild = true;
    return "/bin/sh";
  }
};
const Startup HangupStartups[] = {
    {"SIGHUP at its default", false, false},
    {"SIGHUP ignored", true, false},
    {"SIGHUP ignored, under a shell", true, true},
};

// The terminal hangs up, however SIGHUP was at the start: the run ends by SIGHUP within a
// second, waiting for a key, for the terminal to take a frame, or for its printer (a FIFO that
// is full and never read, given 5 s a byte).
TEST(HangUp, EndsTheRunWithinASecondWhateverSIGHUPWasAtTheStart) {
  struct Case {
    const char* name;
    const Startup& startup;
    std::function<void(PtySession&, const std::string& printer)> into;
  };
  const auto atAQuestion = [](PtySession& s, const std::string&) { AtTheShieldsQuestion(s); };
  const auto duringAFrame = [](PtySession& s, const std::string&) { StalledDuringAFrame(s); };
  const auto whilePrinting = [](PtySession& s, const std::string& printer) {
    ASSERT_EQ(mkfifo(printer.c_str(), 0600), 0);
    const int reader = open(printer.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GT(DriveRoadTeamToPrintQuestion(s), 0) << s.ScreenText();
    // Filled while the run waits, so that the sheet's first bytes cannot go in.
    const int writer = open(printer.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string chunk(4096, 'x');
    while (write(writer, chunk.data(), chunk.size()) > 0) {
    }
    while (write(writer, "x", 1) > 0) {
    }
    s.SendKeys("y");
    const timespec settle{0, 300'000'000};
    nanosleep(&settle, nullptr);
    ASSERT_TRUE(s.Running());
  };
  const Startup& byDefault = HangupStartups[0];
  const Startup& ignored = HangupStartups[1];
  const Startup& underAShell = HangupStartups[2];
  const Case cases[] = {
      {"at a question", byDefault, atAQuestion},
      {"at a question, SIGHUP ignored", ignored, atAQuestion},
      {"at a question, under a shell", underAShell, atAQuestion},
      {"during a frame, SIGHUP ignored", ignored, duringAFrame},
      {"while the printer takes no byte", byDefault, whilePrinting},
      {"while the printer takes no byte, SIGHUP ignored", ignored, whilePrinting},
      {"while the printer takes no byte, under a shell", underAShell, whilePrinting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PtyOptions options = OptionsWithPrinter(dir.Path("printer"));
    const std::string binary = c.startup.Prepare(options);
    PtySession s(binary, options);
    c.into(s, dir.Path("printer"));
    const auto start = Clock::now();
    s.HangUp();
    ASSERT_EQ(s.WaitExit(milliseconds(10000)), 128 + SIGHUP);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_LT(took.count(), 1000);
    std::cout << c.name << ": the run ended " << took.count() << " ms after the hangup\n";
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
      ASSERT_NO_FATAL_FAILURE(AtTheShieldsQuestion(s));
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

// ---- Nothing left behind: a printer terminal, out of memory, unreadable input, one file ----

// The program as it is shipped, without sanitizers, which cannot start under a limit of
// address space.
const std::string PlainProgram = TEAMCOST_PLAIN_BINARY;
// The road from the display question, its sheet printed once, and no other team.
const std::string RoadPrintedKeys = RoadKeys + "yn";
// The road printed where the printer is refused: the report's key, no printing, no other team.
const std::string RoadRefusedKeys = RoadKeys + "y nn";

std::string Prlimit() {
  const std::string prlimit = FindProgram("prlimit");
  EXPECT_FALSE(prlimit.empty()) << "prlimit (util-linux) is needed";
  return prlimit;
}

// prlimit's arguments for `binary` under a limit of address space of `kib` KiB.
std::vector<std::string> UnderLimit(long kib, const std::string& binary) {
  return {"--as=" + std::to_string(kib * 1024), binary};
}

// What the program wrote to standard error at a terminal: the rows that start as its lines do.
std::string ErrorsOnScreen(const PtySession& s) {
  std::string errors;
  for (const std::string& row : s.ScreenRows())
    if (row.rfind("teamcost: ", 0) == 0) errors += row + "\n";
  return errors;
}

// Where a case of the table takes place.
struct Scene {
  TempDir dir;
  // A printer terminal is at hand in every case, used or not: its modes must stay as they were.
  SerialPrinter serial;
  std::string Printer() const { return dir.Path("printer.txt"); }
  // Every process the run starts carries it in its environment.
  std::string Marker() const { return "TEAMCOST_TEST_RUN=" + dir.Root(); }
  void Mark(EnvironmentChanges& environment) const {
    environment.emplace_back("TEAMCOST_TEST_RUN", dir.Root());
  }
};

// How a run ended and what it left.
struct Ending {
  int status = -1;
  std::string errors;                    // what went to standard error
  std::string output;                    // standard output, when it was a pipe; or what printed
  std::unique_ptr<PtySession> terminal;  // the user's terminal, for a run at one
};

// A run at a terminal that `drive` takes to its end.
Ending AtTerminal(const Scene& scene, const std::string& binary, PtyOptions options,
                  const std::function<void(PtySession&)>& drive) {
  scene.Mark(options.environment);
  Ending ending;
  ending.terminal = std::make_unique<PtySession>(binary, std::move(options));
  PtySession& s = *ending.terminal;
  drive(s);
  ending.status = s.WaitExit(IntroLimit);
  ending.errors = ErrorsOnScreen(s);
  return ending;
}

// A run without a terminal, its descriptors redirected by the shell as `redirections` say.
Ending Redirected(const Scene& scene, const std::string& redirections, RedirectOptions options) {
  scene.Mark(options.environment);
  options.arguments = {"-c", "exec " + Program + " " + redirections};
  const RedirectedRun run = RunRedirected("/bin/sh", options);
  Ending ending;
  ending.status = run.status;
  ending.errors = run.errors;
  ending.output = run.output;
  return ending;
}

void PrintTheRoadTeamAndEnd(PtySession& s) {
  ASSERT_GT(DriveRoadTeamToPrintQuestion(s), 0) << s.ScreenText();
  s.SendKeys("y");
  ASSERT_TRUE(s.WaitForText(AnotherTeamQuestion, IntroLimit)) << s.ScreenText();
  s.SendKeys("n");
}

// The printer terminal takes no byte; once the sheet has made its output raw, `sig` comes.
void KillWhileTheSheetWaits(PtySession& s, const SerialPrinter& printer, int sig) {
  printer.Fill();
  ASSERT_GT(DriveRoadTeamToPrintQuestion(s), 0) << s.ScreenText();
  s.SendKeys("y");
  ASSERT_TRUE(s.WaitUntil([&] { return !(printer.Modes().c_oflag & OPOST); }))
      << "the printer terminal never got raw output";
  s.Signal(sig);
}

// Ctrl+\ while the printer terminal takes no byte of the sheet: the run waits for the sheet,
// which the printer then takes, before it ends.
void QuitWhileTheSheetWaits(PtySession& s, const SerialPrinter& printer, std::string& printed) {
  printer.Fill();
  ASSERT_GT(DriveRoadTeamToPrintQuestion(s), 0) << s.ScreenText();
  s.SendKeys("y");
  ASSERT_TRUE(s.WaitUntil([&] { return !(printer.Modes().c_oflag & OPOST); }))
      << "the printer terminal never got raw output";
  s.SendKeys("\x1c");
  const timespec meanwhile{0, 500'000'000};
  nanosleep(&meanwhile, nullptr);
  EXPECT_TRUE(s.Running()) << "the sheet was cut";
  const auto end = Clock::now() + DefaultWaitLimit;
  while (s.Running() && Clock::now() < end) printed += printer.Printed();
  printed += printer.Printed();
  printed.erase(0, printed.find_first_not_of('f'));  // what filled it
}

// Ctrl+\ at the report of a sheet the printer terminal never took (each byte given 5 s).
void QuitAtTheReportOfAStalledSheet(PtySession& s, const SerialPrinter& printer) {
  printer.Fill();
  ASSERT_GT(DriveRoadTeamToPrintQuestion(s), 0) << s.ScreenText();
  s.SendKeys("y");
  ASSERT_TRUE(s.WaitForText("Device timeout in module TEAMCOST", IntroLimit)) << s.ScreenText();
  ASSERT_TRUE(s.WaitUntilWaiting());
  s.SendKeys("\x1c");
}

// Two sheets to a printer terminal, its modes looked at between them while the run goes on.
void PrintTwoSheetsLookingBetween(PtySession& s, const SerialPrinter& printer) {
  ASSERT_GT(DriveRoadTeamToPrintQuestion(s), 0) << s.ScreenText();
  for (int sheet = 1; sheet <= 2; ++sheet) {
    SCOPED_TRACE("sheet " + std::to_string(sheet));
    s.SendKeys("y");
    ASSERT_TRUE(s.WaitForText(AnotherTeamQuestion, IntroLimit)) << s.ScreenText();
    ASSERT_TRUE(s.WaitUntilWaiting());
    EXPECT_EQ(ModesDifference(printer.Modes(), printer.before), "") << "after the sheet";
    if (sheet == 2) break;
    s.SendKeys("y");
    s.SendKeys("2L" + RoadShieldsToHitPoints + RoadTotalToPrintQuestion);
    ASSERT_TRUE(s.WaitUntil([&] { return s.Row(4) == PrintQuestion; })) << s.ScreenText();
  }
  s.SendKeys("n");
}

// The transcript is whole, and holds the report `message` (null: no report at all).
void ExpectTranscript(const std::string& transcript, const char* message) {
  EXPECT_FALSE(TranscriptFrames(transcript).empty()) << transcript.substr(0, 3000);
  const bool reported = transcript.find(" in module TEAMCOST at address ") != std::string::npos;
  EXPECT_EQ(reported, message != nullptr);
  if (message != nullptr) {
    EXPECT_NE(transcript.find(Report(message)), std::string::npos);
  }
}

struct LeftBehindCase {
  const char* name;
  std::function<Ending(Scene&)> run;
  int status;
  const char* errors;  // every line the program wrote to standard error
  std::function<void(const Scene&, const Ending&)> onDisk;
};

// Each fault at the edges beside the case next to it that must keep working. After every run:
// what the user saw (the exit status, standard error, the terminal given back), what is on disk,
// the modes of the printer terminal, and no process that the run started left running.
TEST(NothingLeftBehind, EachFaultEndsCleanlyAndItsNeighbourKeepsWorking) {
  const LeftBehindCase cases[] = {
      // A printer terminal
      {"TERM while a sheet waits for a printer terminal",
       [](Scene& scene) {
         return AtTerminal(
             scene, Program, OptionsWithPrinter(scene.serial.slave),
             [&](PtySession& s) { KillWhileTheSheetWaits(s, scene.serial, SIGTERM); });
       },
       128 + SIGTERM, "", [](const Scene&, const Ending&) {}},
      {"HUP while a sheet waits for a printer terminal",
       [](Scene& scene) {
         return AtTerminal(scene, Program, OptionsWithPrinter(scene.serial.slave),
                           [&](PtySession& s) { KillWhileTheSheetWaits(s, scene.serial, SIGHUP); });
       },
       128 + SIGHUP, "", [](const Scene&, const Ending&) {}},
      {"Ctrl+\\ while a sheet waits for a printer terminal",
       [](Scene& scene) {
         auto printed = std::make_shared<std::string>();
         Ending ending =
             AtTerminal(scene, Program, OptionsWithPrinter(scene.serial.slave),
                        [&](PtySession& s) { QuitWhileTheSheetWaits(s, scene.serial, *printed); });
         ending.output = *printed;
         return ending;
       },
       128 + SIGQUIT, "",
       [](const Scene&, const Ending& ending) { EXPECT_TRUE(HoldsRoadSheets(ending.output, 1)); }},
      {"Ctrl+\\ at the report of a sheet a printer terminal never took",
       [](Scene& scene) {
         return AtTerminal(scene, Program, OptionsWithPrinter(scene.serial.slave),
                           [&](PtySession& s) { QuitAtTheReportOfAStalledSheet(s, scene.serial); });
       },
       128 + SIGQUIT, "", [](const Scene&, const Ending&) {}},
      {"two sheets to a printer terminal and the normal end",
       [](Scene& scene) {
         return AtTerminal(scene, Program, OptionsWithPrinter(scene.serial.slave),
                           [&](PtySession& s) { PrintTwoSheetsLookingBetween(s, scene.serial); });
       },
       0, "",
       [](const Scene& scene, const Ending&) {
         EXPECT_TRUE(HoldsRoadSheets(scene.serial.Printed(), 2));
       }},
      // Memory (every tight limit: OutOfMemory.EveryLimit...)
      {"a generous limit of address space",
       [](Scene& scene) {
         PtyOptions options = OptionsWithPrinter(scene.Printer());
         options.arguments = UnderLimit(64 * 1024, PlainProgram);
         return AtTerminal(scene, Prlimit(), options, PrintTheRoadTeamAndEnd);
       },
       0, "",
       [](const Scene& scene, const Ending&) {
         EXPECT_TRUE(HoldsRoadSheets(ReadFileBytes(scene.Printer()), 1));
       }},
      // Standard input
      {"standard input a folder",
       [](Scene& scene) {
         return Redirected(scene, "<" + scene.dir.Root(),
                           RedirectWithPrinter(scene.Printer(), RoadPrintedKeys));
       },
       1, "teamcost: cannot read standard input: Is a directory\n",
       [](const Scene& scene, const Ending& ending) {
         EXPECT_EQ(TranscriptFrames(ending.output).size(), 1u) << "the display question";
         EXPECT_FALSE(Exists(scene.Printer()));
       }},
      {"standard input a folder, the screen a terminal",
       [](Scene& scene) {
         PtyOptions options = OptionsWithPrinter(scene.Printer());
         options.arguments = {"-c", "exec " + Program + " <" + scene.dir.Root()};
         return AtTerminal(scene, "/bin/sh", options, [](PtySession&) {});
       },
       1, "teamcost: cannot read standard input: Is a directory\n",
       [](const Scene& scene, const Ending& ending) {
         EXPECT_TRUE(ending.terminal->ScreenContains(DisplayQuestion));
         EXPECT_FALSE(Exists(scene.Printer()));
       }},
      {"standard input closed",
       [](Scene& scene) {
         return Redirected(scene, "0<&-", RedirectWithPrinter(scene.Printer(), RoadPrintedKeys));
       },
       1, "teamcost: cannot read standard input: it is closed\n",
       [](const Scene& scene, const Ending& ending) {
         EXPECT_EQ(ending.output, "");
         EXPECT_FALSE(Exists(scene.Printer()));
       }},
      {"standard input closed, the screen a terminal",
       [](Scene& scene) {
         PtyOptions options = OptionsWithPrinter(scene.Printer());
         options.arguments = {"-c", "exec " + Program + " 0<&-"};
         return AtTerminal(scene, "/bin/sh", options, [](PtySession&) {});
       },
       1, "teamcost: cannot read standard input: it is closed\n",
       [](const Scene& scene, const Ending& ending) {
         EXPECT_FALSE(ending.terminal->ScreenContains(DisplayQuestion));
         EXPECT_FALSE(Exists(scene.Printer()));
       }},
      {"standard input open for writing only",
       [](Scene& scene) {
         return Redirected(scene, "0>" + scene.dir.Path("keys"),
                           RedirectWithPrinter(scene.Printer(), RoadPrintedKeys));
       },
       1, "teamcost: cannot read standard input: Bad file descriptor\n",
       [](const Scene& scene, const Ending& ending) {
         EXPECT_EQ(ending.output, "");
         EXPECT_FALSE(Exists(scene.Printer()));
       }},
      {"keys from a file",
       [](Scene& scene) {
         return Redirected(scene, "", RedirectWithPrinter(scene.Printer(), RoadPrintedKeys));
       },
       0, "",
       [](const Scene& scene, const Ending& ending) {
         ExpectTranscript(ending.output, nullptr);
         EXPECT_TRUE(HoldsRoadSheets(ReadFileBytes(scene.Printer()), 1));
       }},
      {"keys from a pipe",
       [](Scene& scene) {
         RedirectOptions options = RedirectWithPrinter(scene.Printer(), RoadPrintedKeys);
         options.inputFrom = InputFrom::Pipe;
         return Redirected(scene, "", options);
       },
       0, "",
       [](const Scene& scene, const Ending& ending) {
         ExpectTranscript(ending.output, nullptr);
         EXPECT_TRUE(HoldsRoadSheets(ReadFileBytes(scene.Printer()), 1));
       }},
      {"no keys at all",
       [](Scene& scene) { return Redirected(scene, "", RedirectWithPrinter(scene.Printer(), "")); },
       0, "",
       [](const Scene& scene, const Ending& ending) {
         EXPECT_EQ(TranscriptFrames(ending.output).size(), 1u) << "the display question";
         EXPECT_FALSE(Exists(scene.Printer()));
       }},
      // One file for the transcript and the printer
      {"the printer the file of standard output",
       [](Scene& scene) {
         return Redirected(scene, ">" + scene.Printer(),
                           RedirectWithPrinter(scene.Printer(), RoadRefusedKeys));
       },
       0, "",
       [](const Scene& scene, const Ending&) {
         ExpectTranscript(ReadFileBytes(scene.Printer()), "Device unavailable");
       }},
      {"the printer the file of standard output by another name",
       [](Scene& scene) {
         const std::string transcript = scene.dir.Path("transcript.txt");
         WriteFileBytes(transcript, "");
         EXPECT_EQ(link(transcript.c_str(), scene.Printer().c_str()), 0);
         return Redirected(scene, ">" + transcript,
                           RedirectWithPrinter(scene.Printer(), RoadRefusedKeys));
       },
       0, "",
       [](const Scene& scene, const Ending&) {
         ExpectTranscript(ReadFileBytes(scene.Printer()), "Device unavailable");
       }},
      {"the transcript and the printer in files of their own",
       [](Scene& scene) {
         return Redirected(scene, ">" + scene.dir.Path("transcript.txt"),
                           RedirectWithPrinter(scene.Printer(), RoadPrintedKeys));
       },
       0, "",
       [](const Scene& scene, const Ending&) {
         ExpectTranscript(ReadFileBytes(scene.dir.Path("transcript.txt")), nullptr);
         EXPECT_TRUE(HoldsRoadSheets(ReadFileBytes(scene.Printer()), 1));
       }},
  };

  int passed = 0;
  for (const LeftBehindCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int failuresBefore =
        ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    Scene scene;
    ASSERT_GE(scene.serial.held, 0);
    const Ending ending = c.run(scene);
    EXPECT_EQ(ending.status, c.status)
        << (ending.terminal ? ending.terminal->ScreenText() : ending.output.substr(0, 3000));
    EXPECT_EQ(ending.errors, c.errors);
    if (ending.terminal) ExpectTerminalGivenBack(*ending.terminal);
    EXPECT_EQ(ModesDifference(scene.serial.Modes(), scene.serial.before), "")
        << "the printer terminal";
    EXPECT_EQ(ProcessesWith(scene.Marker()), std::vector<pid_t>{}) << "processes left behind";
    c.onDisk(scene, ending);
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() ==
        failuresBefore)
      ++passed;
  }
  std::cout << "cases that left nothing behind: " << passed << " of " << std::size(cases) << "\n";
}

// ---- Every limit of address space ----

enum class Ended { ByTheLoader, Normally, OutOfMemory, Otherwise };

struct Tally {
  int byTheLoader = 0;
  int normally = 0;
  int outOfMemory = 0;
  void Count(Ended ended) {
    if (ended == Ended::ByTheLoader) ++byTheLoader;
    if (ended == Ended::Normally) ++normally;
    if (ended == Ended::OutOfMemory) ++outOfMemory;
  }
};

// How the C library's heap grows: as it comes (in large steps), or only as far as each
// allocation needs, so that a limit can fall at any allocation of the run.
struct Heap {
  const char* name;
  EnvironmentChanges environment;
};

// The road printed with its keys redirected, under a limit of `kib` KiB.
Ended RedirectedUnderLimit(long kib, const Heap& heap, const TempDir& dir) {
  const std::string printer = dir.Path("printer-" + std::to_string(kib));
  RedirectOptions options = RedirectWithPrinter(printer, RoadPrintedKeys);
  options.environment.insert(options.environment.end(), heap.environment.begin(),
                             heap.environment.end());
  options.arguments = UnderLimit(kib, PlainProgram);
  const RedirectedRun run = RunRedirected(Prlimit(), options);
  const std::string paper = ReadFileBytes(printer);
  unlink(printer.c_str());
  if (run.status == 127 && run.errors.rfind("teamcost: ", 0) != 0) return Ended::ByTheLoader;
  if (run.status == 0 && run.errors.empty() && HoldsRoadSheets(paper, 1) &&
      !TranscriptFrames(run.output).empty())
    return Ended::Normally;
  if (run.status == 1 && run.errors == "teamcost: out of memory\n" &&
      (HoldsRoadSheets(paper, 0) || HoldsRoadSheets(paper, 1)))
    return Ended::OutOfMemory;
  ADD_FAILURE() << kib << " KiB: status " << run.status << ", standard error: " << run.errors;
  return Ended::Otherwise;
}

// The highest limit the loader refuses, to a page: every limit below it is refused too.
long LoadersLastRefusal(const Heap& heap, const TempDir& dir) {
  long refused = 2 * 1024;
  long runs = 64 * 1024;
  EXPECT_EQ(RedirectedUnderLimit(refused, heap, dir), Ended::ByTheLoader);
  EXPECT_EQ(RedirectedUnderLimit(runs, heap, dir), Ended::Normally);
  while (runs - refused > 4) {
    const long middle = (refused + runs) / 2 / 4 * 4;
    (RedirectedUnderLimit(middle, heap, dir) == Ended::ByTheLoader ? refused : runs) = middle;
  }
  return refused;
}

// A run at a terminal under a limit, its keys typed at the display question.
struct LimitedSession {
  long kib;
  std::string printer;
  std::unique_ptr<PtySession> session;
  bool typed = false;
};

// The road printed at a terminal under each of `limits`, all at once: the title and its pauses
// take their time, whatever the limit.
std::vector<Ended> AtTerminalUnderLimits(const std::vector<long>& limits, const Heap& heap,
                                         const TempDir& dir) {
  std::vector<LimitedSession> runs;
  for (long kib : limits) {
    LimitedSession run{kib, dir.Path("printer-" + std::to_string(kib)), nullptr};
    PtyOptions options = OptionsWithPrinter(run.printer);
    options.environment.insert(options.environment.end(), heap.environment.begin(),
                               heap.environment.end());
    options.arguments = UnderLimit(kib, PlainProgram);
    run.session = std::make_unique<PtySession>(Prlimit(), options);
    runs.push_back(std::move(run));
  }
  const auto end = Clock::now() + std::chrono::seconds(60);
  for (bool running = true; running && Clock::now() < end;) {
    running = false;
    for (LimitedSession& run : runs) {
      PtySession& s = *run.session;
      if (!s.Running()) continue;
      running = true;
      s.Pump();
      if (!run.typed && s.ScreenContains(DisplayQuestion)) {
        s.SendKeys(RoadPrintedKeys);
        run.typed = true;
      }
    }
    const timespec nap{0, 5'000'000};
    nanosleep(&nap, nullptr);
  }
  std::vector<Ended> endings;
  for (LimitedSession& run : runs) {
    PtySession& s = *run.session;
    SCOPED_TRACE(std::to_string(run.kib) + " KiB at a terminal");
    const int status = s.WaitExit(std::chrono::milliseconds(0));
    const std::string paper = ReadFileBytes(run.printer);
    Ended ended = Ended::Otherwise;
    if (status == 127 && ErrorsOnScreen(s).empty()) {
      ended = Ended::ByTheLoader;
    } else if (status == 0 && HoldsRoadSheets(paper, 1)) {
      ended = Ended::Normally;
    } else if (status == 1 && ErrorsOnScreen(s) == "teamcost: out of memory\n" &&
               (HoldsRoadSheets(paper, 0) || HoldsRoadSheets(paper, 1))) {
      ended = Ended::OutOfMemory;
    } else {
      ADD_FAILURE() << "status " << status << "\n" << s.ScreenText();
    }
    ExpectTerminalGivenBack(s);
    endings.push_back(ended);
  }
  return endings;
}

// From the limit the loader refuses upwards, every limit ends in one of three ways: the loader's
// refusal (127), a normal run, or "teamcost: out of memory" and status 1 with the terminal
// given back and whole sheets only. Redirected runs are quick and are tried up to a megabyte
// above the refusal; at a terminal the limits are tried until a whole batch runs normally.
TEST(OutOfMemory, EveryLimitEndsInTheLoadersRefusalANormalRunOrOneLineAndStatusOne) {
  constexpr long Page = 4;
  constexpr int Batch = 32;
  const Heap heaps[] = {
      {"the heap as it comes", {}},
      {"a heap grown only as far as needed", {{"GLIBC_TUNABLES", "glibc.malloc.top_pad=0"}}},
  };
  for (const Heap& heap : heaps) {
    SCOPED_TRACE(heap.name);
    TempDir dir;
    const long refused = LoadersLastRefusal(heap, dir);
    Tally redirected;
    long lastShort = refused;  // the highest limit at which a run fell short
    for (long kib = refused; kib <= refused + 1024; kib += Page) {
      SCOPED_TRACE(std::to_string(kib) + " KiB, redirected");
      const Ended ended = RedirectedUnderLimit(kib, heap, dir);
      redirected.Count(ended);
      if (ended != Ended::Normally) lastShort = kib;
    }
    Tally terminal;
    long kib = refused;
    for (bool allNormal = false; !allNormal || kib <= lastShort + Page;) {
      ASSERT_LT(kib, refused + 1024) << "runs at a terminal still fall short";
      std::vector<long> limits;
      for (int i = 0; i < Batch; ++i, kib += Page) limits.push_back(kib);
      allNormal = true;
      for (Ended ended : AtTerminalUnderLimits(limits, heap, dir)) {
        terminal.Count(ended);
        allNormal = allNormal && ended == Ended::Normally;
      }
    }
    std::cout << heap.name << ": from " << refused << " KiB, the loader's last refusal\n"
              << "  redirected, to " << refused + 1024 << " KiB: by the loader "
              << redirected.byTheLoader << ", out of memory " << redirected.outOfMemory
              << ", normally " << redirected.normally << "\n"
              << "  at a terminal, to " << kib - Page << " KiB: by the loader "
              << terminal.byTheLoader << ", out of memory " << terminal.outOfMemory << ", normally "
              << terminal.normally << "\n";
    EXPECT_GT(redirected.outOfMemory, 0) << "no limit ran out of memory";
    EXPECT_GT(terminal.outOfMemory, 0) << "no limit ran out of memory at a terminal";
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
  bool typed = false;  // the terminal's quit key, Ctrl+\, rather than kill(1)
};

const KillSignal QuitKey = {SIGQUIT, "QuitKey", true};
const std::vector<KillSignal> KillSignals = {
    {SIGTERM, "TERM"},         {SIGHUP, "HUP"},   {SIGINT, "INT"},
    {SIGQUIT, "QUIT"},         {SIGUSR1, "USR1"}, {SIGALRM, "ALRM"},
    {SIGRTMIN + 1, "RTMIN+1"}, QuitKey,           {SIGKILL, "KILL"},
};

// A cancel the helper left going on in the background, in a session of its own, until the
// scheduler takes it.
bool IsCancelInTheBackground(pid_t pid) {
  const std::string commandLine = ReadFileBytes("/proc/" + std::to_string(pid) + "/cmdline");
  return commandLine.find(std::string("\0--cancel\0", 10)) != std::string::npos;
}

// The run's processes, but for such a cancel.
std::vector<pid_t> RunAndHelper(const PrintingRun& run) {
  std::vector<pid_t> processes = ProcessesWith(run.Marker());
  processes.erase(std::remove_if(processes.begin(), processes.end(), IsCancelInTheBackground),
                  processes.end());
  return processes;
}

// Kills the run and waits for its helper and whatever the helper started: how long they
// outlived it; a negative time when they were still there after five seconds.
milliseconds KillAndTimeTheHelper(PtySession& s, const PrintingRun& run, const KillSignal& sig) {
  if (sig.typed) {
    s.SendKeys("\x1c");
  } else {
    s.Signal(sig.number);
  }
  EXPECT_EQ(s.WaitExit(), 128 + sig.number) << s.ScreenText();
  const auto died = Clock::now();
  if (!PollUntil([&] { return RunAndHelper(run).empty(); }, milliseconds(5000), milliseconds(5)))
    return milliseconds(-1);
  return std::chrono::duration_cast<milliseconds>(Clock::now() - died);
}

void PrintTo(const KillSignal& sig, std::ostream* out) {
  *out << sig.name;
}

class PrintHelperKilledWithTheRun : public ::testing::TestWithParam<KillSignal> {};

// A scheduler that takes the connection and never answers, a helper that has left a child of
// its own behind, and the run killed a second after yes: the terminal is given back (but after
// KILL, which nothing can catch), and the helper and its child are gone within a second, ended
// by the run as it dies or, after KILL, by the helper itself as its answer's reader goes.
TEST_P(PrintHelperKilledWithTheRun, NoneOutlivesTheRunByASecond) {
  const KillSignal& sig = GetParam();
  StuckServer silent(StuckServer::Mode::Silent);
  PrintingRun run;
  PtySession s(ProgramWhoseHelperLeavesAChild(run.dir, TEAMCOST_PRINT_HELPER),
               run.Options(silent.Socket()));
  ASSERT_GT(DriveRoadTeamToPrintQuestion(s), 0) << s.ScreenText();
  const auto yes = Clock::now();
  s.SendKeys("y");
  ASSERT_TRUE(PollUntil([&] { return ProcessesWith(run.Marker()).size() >= 3; }))
      << "no helper started";
  std::this_thread::sleep_until(yes + milliseconds(1000));
  const milliseconds outlived = KillAndTimeTheHelper(s, run, sig);
  EXPECT_GE(outlived.count(), 0) << "the helper or its child is still running";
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

// The terminal hangs up while the sheet is with a scheduler that never answers, SIGHUP at its
// default or ignored (nohup): the run does not wait for the helper's deadline but ends by
// SIGHUP within a second, and the helper with it, as for any other death.
TEST(PrintHelperKilledWithTheRun, AHangupEndsTheRunAndTheHelperWithinASecond) {
  for (const Startup& startup : HangupStartups) {
    SCOPED_TRACE(startup.name);
    StuckServer silent(StuckServer::Mode::Silent);
    PrintingRun run;
    PtyOptions options = run.Options(silent.Socket());
    const std::string binary = startup.Prepare(options);
    PtySession s(binary, options);
    ASSERT_GT(DriveRoadTeamToPrintQuestion(s), 0) << s.ScreenText();
    s.SendKeys("y");
    ASSERT_TRUE(PollUntil([&] { return silent.Connections() > 0; })) << "no helper asked";
    const auto hangup = Clock::now();
    s.HangUp();
    ASSERT_EQ(s.WaitExit(milliseconds(15000)), 128 + SIGHUP);
    const auto ended = std::chrono::duration_cast<milliseconds>(Clock::now() - hangup);
    EXPECT_TRUE(
        PollUntil([&] { return RunAndHelper(run).empty(); }, milliseconds(5000), milliseconds(5)));
    const auto helperGone = std::chrono::duration_cast<milliseconds>(Clock::now() - hangup);
    EXPECT_LT(ended.count(), 1000);
    EXPECT_LT(helperGone.count(), 1000);
    std::cout << startup.name << ": the run ended " << ended.count()
              << " ms after the hangup, its helper " << helperGone.count() << " ms after\n";
  }
}

// The run killed while the request that creates its job, or its sheet, is held up on its way
// to a real scheduler: the helper is gone within a second; the job, which the scheduler may
// only make once the request gets through and which cannot print before the sheet is in, is
// cancelled, by a cancel that goes on in the background where need be and then ends; nothing
// prints. Ended once the job is released, while its fate is asked, the sheet prints whole,
// once. A run that is not killed leaves no helper once the sheet has printed.
TEST(PrintHelperKilledWithTheRun, AJobNotYetTakenIsCancelledAndAnAnsweredOneLeavesNoHelper) {
  const struct {
    const char* name;
    int held;  // the IPP operation held up at the link when the run is killed
    const KillSignal* sig;
    bool prints;
  } cases[] = {
      {"TERM while the job is created", IPP_OP_CREATE_JOB, &KillSignals.front(), false},
      {"KILL while the job is created", IPP_OP_CREATE_JOB, &KillSignals.back(), false},
      {"Ctrl+\\ while the job is created", IPP_OP_CREATE_JOB, &QuitKey, false},
      {"TERM while the sheet is sent", IPP_OP_SEND_DOCUMENT, &KillSignals.front(), false},
      {"KILL while the sheet is sent", IPP_OP_SEND_DOCUMENT, &KillSignals.back(), false},
      {"Ctrl+\\ while the sheet is sent", IPP_OP_SEND_DOCUMENT, &QuitKey, false},
      {"Ctrl+\\ once the job is released", IPP_OP_GET_JOB_ATTRIBUTES, &QuitKey, true},
      {"not killed", -1, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestScheduler cups;
    cups.Start();
    cups.AddCaptureQueue("alpha");
    cups.Tool("lpadmin", {"-d", "alpha"});
    SlowLink link(cups.Socket());
    if (c.sig) link.Hold(c.held);
    PrintingRun run;
    PtySession s(Program, run.Options(link.Socket(), cups.Environment()));
    const int hitPoints = DriveRoadTeamToPrintQuestion(s);
    ASSERT_GT(hitPoints, 0) << s.ScreenText();
    s.SendKeys("y");
    if (c.sig) {
      ASSERT_TRUE(PollUntil([&] { return link.Holding(); }));
      const milliseconds outlived = KillAndTimeTheHelper(s, run, *c.sig);
      EXPECT_GE(outlived.count(), 0) << "the helper is still running";
      EXPECT_LT(outlived.count(), 1000);
      link.Release();
      EXPECT_TRUE(cups.WaitUntilNoJobs()) << "left: " << cups.UnfinishedJobs();
      EXPECT_TRUE(PollUntil([&] { return ProcessesWith(run.Marker()).empty(); }))
          << "the cancel in the background did not end";
      EXPECT_EQ(cups.Captured("alpha"), c.prints ? RoadSheetOnPaper(hitPoints) : "");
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
