// The print-service device against stand-ins for its helper program: what the helper
// answers becomes the printer's message, a helper that hangs is killed at the deadline, and
// with no print service the sheet goes to the printer that stands in for it.
#include "printer/print_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "printer/device_choice.h"
#include "support/capture_printer.h"
#include "support/files.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PrintServiceTest : public ::testing::Test {
 protected:
  // A helper that keeps its input and arguments, then does what `body` says.
  std::string Helper(const std::string& body) {
    const std::string path = dir_.Path("helper");
    WriteFileBytes(path,
                   "#!/bin/sh\ncat > '" + dir_.Path("sheet") + "'\necho \"$#:$*\" > '" +
                       dir_.Path("arguments") + "'\n" + body + "\n",
                   0755);
    return path;
  }
  std::string Kept(const char* name) const { return ReadFileBytes(dir_.Path(name)); }

  TempDir dir_;
};

const std::string Sheet = "==============================\r\nID:_________  AT : LBA\r\n";

// No such process, or one that has ended and waits to be collected.
bool Gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(')');
  return end != std::string::npos && stat.compare(end + 1, 3, " Z ") == 0;
}

// The message the sheet's end fails with, or "" when it is taken.
std::string PrintSheet(PrinterDevice& device) {
  try {
    device.Open();
    for (char c : Sheet) device.Send(static_cast<unsigned char>(c));
    device.EndSheet();
  } catch (const PrinterFailure& failure) {
    device.Close();
    return failure.message;
  }
  device.Close();
  return "";
}

TEST_F(PrintServiceTest, TheHelpersAnswerIsThePrintersMessage) {
  struct Case {
    const char* name;
    const char* body;
    const char* destination;
    const char* message;
  };
  const Case cases[] = {
      {"printed", "echo printed", "office", ""},
      {"printed, on the default", "echo printed", "", ""},
      {"out of paper", "echo 'Out of paper'; exit 1", "office", "Out of paper"},
      {"permission denied", "echo 'Permission denied'; exit 1", "office/draft",
       "Permission denied"},
      {"each of the six", "echo 'Device fault'; exit 1", "office", "Device fault"},
      {"a message it may not give", "echo 'Printer on fire'; exit 1", "office", "Device I/O error"},
      {"printed, says the line, not the status", "echo printed; exit 1", "office",
       "Device I/O error"},
      {"no default for a named destination", "echo 'no default'; exit 3", "office",
       "Device unavailable"},
      {"ended by a signal", "kill -SEGV $$", "office", "Device I/O error"},
      {"asks the terminal",
       "if (: </dev/tty) 2>/dev/null; then echo 'Device fault'; exit 1; fi\n"
       "echo printed",
       "office", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrintServiceDevice device(Helper(c.body), c.destination, nullptr);
    EXPECT_EQ(PrintSheet(device), c.message);
    EXPECT_EQ(Kept("sheet"), Sheet) << "the helper reads the sheet's bytes unchanged";
    const std::string arguments = *c.destination ? std::string("1:") + c.destination : "0:";
    EXPECT_EQ(Kept("arguments"), arguments + "\n");
  }
}

// With SIGCHLD ignored the helper's status is lost, and its word alone tells.
TEST_F(PrintServiceTest, AHelperWhoseStatusIsLostIsTakenAtItsWord) {
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &saved);
  PrintServiceDevice printed(Helper("echo printed"), "office", nullptr);
  EXPECT_EQ(PrintSheet(printed), "");
  PrintServiceDevice failed(Helper("echo 'Out of paper'; exit 1"), "office", nullptr);
  EXPECT_EQ(PrintSheet(failed), "Out of paper");
  sigaction(SIGCHLD, &saved, nullptr);
}

TEST_F(PrintServiceTest, TheHelperIsLookedForAsEachSheetGoes) {
  const std::string helper = Helper("echo printed");
  int lookups = 0;
  PrintServiceDevice device([&] { return ++lookups == 1 ? helper : std::string(); }, "office",
                            nullptr);
  EXPECT_EQ(PrintSheet(device), "");
  EXPECT_EQ(PrintSheet(device), "Device unavailable") << "its helper has gone";
  EXPECT_EQ(lookups, 2);
}

TEST_F(PrintServiceTest, WithNoPrintServiceTheStandInTakesTheSheet) {
  CapturePrinterDevice::Log log;
  PrintServiceDevice device(Helper("echo 'no default'; exit 3"), "",
                            std::make_unique<CapturePrinterDevice>(log));
  EXPECT_EQ(PrintSheet(device), "");
  EXPECT_EQ(log.bytes, Sheet);
  EXPECT_EQ(log.opens, 1);

  log.failAfter = 3;
  log.failMessage = "Device unavailable";
  EXPECT_EQ(PrintSheet(device), "Device unavailable");
}

TEST_F(PrintServiceTest, AHelperThatCannotBeStartedIsUnavailable) {
  for (const std::string& helper : {std::string(), dir_.Path("absent"), std::string("/dev/null")}) {
    SCOPED_TRACE(helper);
    PrintServiceDevice device(helper, "office", nullptr);
    EXPECT_EQ(PrintSheet(device), "Device unavailable");
  }
}

// Out of descriptors for the helper's pipes: this machine's trouble, not a missing printer.
// Beside it, the same with one descriptor more than the pipes need printing as ever.
TEST_F(PrintServiceTest, NoDescriptorsForTheHelpersPipesIsAnIoError) {
  const std::string helper = Helper("echo printed");
  const struct {
    const char* name;
    int spare;  // descriptors left to open
    const char* message;
  } cases[] = {
      {"none spare", 0, "Device I/O error"},
      {"one pipe's worth", 2, "Device I/O error"},
      {"both pipes' and the spawn's", 16, ""},
  };
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrintServiceDevice device(helper, "office", nullptr);
    device.Open();
    for (char byte : Sheet) device.Send(static_cast<unsigned char>(byte));
    const int lowest = dup(0);  // the lowest descriptor free
    close(lowest);
    rlimit limit = saved;
    limit.rlim_cur = static_cast<rlim_t>(lowest + c.spare);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::string message;
    try {
      device.EndSheet();
    } catch (const PrinterFailure& failure) {
      message = failure.message;
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(message, c.message);
  }
}

// Killed with whatever it started, its word stands once it has given it: a sheet it said
// had printed is never reported as failed.
TEST_F(PrintServiceTest, AHelperThatOverrunsItsDeadlineIsKilledWithItsGroup) {
  struct Case {
    const char* name;
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {"never answers", "exec sleep 60", "Device timeout"},
      {"answers, then never ends", "echo printed; exec sleep 60", ""},
      {"answers out of paper, then never ends", "echo 'Out of paper'; exec sleep 60",
       "Out of paper"},
      {"ignores the polite signals", "trap '' TERM HUP INT; sleep 60", "Device timeout"},
  };
  constexpr auto Deadline = 300ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrintServiceDevice device(
        Helper(c.body + std::string(" & echo $! > '") + dir_.Path("started") + "'; wait"), "office",
        nullptr, Deadline);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(PrintSheet(device), c.message);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, Deadline);
    // A correctness bound, not a speed figure: far below the helper's own 60 s.
    EXPECT_LT(took, Deadline + PrintServiceKillMargin + 5s);
    // What it started in the background is gone with it.
    const pid_t started = static_cast<pid_t>(std::stol(Kept("started")));
    EXPECT_TRUE(PollUntil([&] { return Gone(started); })) << "left running: " << started;
  }
}

// What a helper starts and leaves behind, holding its answer's pipe, keeps neither the answer
// waiting nor itself alive.
TEST_F(PrintServiceTest, WhatAHelperLeavesBehindIsEndedWithIt) {
  PrintServiceDevice device(
      Helper("sleep 60 & echo $! > '" + dir_.Path("started") + "'; echo printed"), "office",
      nullptr);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(PrintSheet(device), "");
  // A correctness bound: not the deadline the answer used to wait for.
  EXPECT_LT(Clock::now() - start, PrintServiceDeadline);
  const pid_t started = static_cast<pid_t>(std::stol(Kept("started")));
  EXPECT_TRUE(PollUntil([&] { return Gone(started); })) << "left running: " << started;
}

// TEAMCOST_PRINTER: a destination of the print service, or a device or file path.
TEST(NamesPrintServiceDestination, NamesAndInstancesAreDestinationsOtherSlashesArePaths) {
  char pattern[] = "/tmp/teamcost-choice-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string here = pattern;
  ASSERT_EQ(mkdir((here + "/sheets").c_str(), 0755), 0);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(here.c_str()), 0);
  struct Case {
    const char* value;
    bool destination;
  };
  const Case cases[] = {
      {"office", true},          {"office/draft", true},    {"", false},
      {"/dev/usb/lp0", false},   {"/tmp/sheet.txt", false}, {"./sheet.txt", false},
      {"../sheet.txt", false},   {".hidden/x", false},      {"office/", false},
      {"a/b/c", false},          {"sheets/out.txt", false},  // a folder that is here
      {"sheetsx/out.txt", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamesPrintServiceDestination(c.value), c.destination) << "\"" << c.value << "\"";
  }
  ASSERT_EQ(chdir(previous), 0);
  rmdir((here + "/sheets").c_str());
  rmdir(here.c_str());
}

// The program finds its helper beside itself in the build folder, or under lib/teamcost of
// the prefix it is installed in (in bin/, or games/ as the Debian package has it), and
// nowhere else.
TEST(FindPrintHelper, BesideTheProgramOrUnderItsPrefix) {
  TempDir dir;
  const std::string top = dir.Root();
  for (const char* folder : {"/bin", "/games", "/lib", "/lib/teamcost", "/build"}) {
    ASSERT_EQ(mkdir((top + folder).c_str(), 0755), 0);
  }
  WriteFileBytes(top + "/lib/teamcost/teamcost-print", "#!/bin/sh\n", 0755);
  WriteFileBytes(top + "/build/teamcost-print", "#!/bin/sh\n", 0755);
  WriteFileBytes(top + "/bin/teamcost-print", "#!/bin/sh\n", 0644);  // not a program

  EXPECT_EQ(FindPrintHelper(top + "/build/teamcost"), top + "/build/teamcost-print");
  EXPECT_EQ(FindPrintHelper(top + "/bin/teamcost"), top + "/bin/../lib/teamcost/teamcost-print");
  EXPECT_EQ(FindPrintHelper(top + "/games/teamcost"),
            top + "/games/../lib/teamcost/teamcost-print");
  EXPECT_EQ(FindPrintHelper(top + "/build/sub/teamcost"), "") << "not one folder up";
  EXPECT_EQ(FindPrintHelper("teamcost"), "");
}

}  // namespace
