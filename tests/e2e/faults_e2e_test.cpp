// The whole program meeting trouble: printers that fail in every way the host can tell apart,
// every way a run can end or be interrupted, an internal fault, and streams of random keys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>

#include "e2e/program_session.h"

namespace {

const std::string PrintQuestion = "Do you wish to print this team (y/N) ?";
const std::string AnotherTeamQuestion = "Do you want to make another team (y/N) ?";

// Keys from the shields question to the end of the run: no printing, no other team.
const std::string RestOfRoad = RoadShieldsToHitPoints + RoadTotalToPrintQuestion + "nn";

// How many parts (failed checks) the running test has recorded so far.
int RecordedParts() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// ---- Printers ----

// What stands in for the printer, with whatever the test holds open for it.
struct StandIn {
  std::string path;
  std::vector<int> held;
  ~StandIn() {
    for (int fd : held) close(fd);
  }
};

// A FIFO with a reader that never reads, filled up: the next byte cannot be taken.
void FillFifo(StandIn& standIn) {
  ASSERT_EQ(mkfifo(standIn.path.c_str(), 0600), 0);
  const int reader = open(standIn.path.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = open(standIn.path.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_GE(writer, 0);
  standIn.held = {reader, writer};
  const std::string chunk(4096, 'x');
  while (write(writer, chunk.data(), chunk.size()) > 0) {
  }
  while (write(writer, "x", 1) > 0) {
  }
}

TEST(PrinterFaults, EveryFailingPrinterIsReportedAndTheTeamSurvivesIt) {
  struct Case {
    const char* name;
    std::function<void(StandIn&, const TempDir&)> prepare;
    const char* message;  // null: the printer works
    int attempts;         // answers "y" before giving up with "n"
  };
  const Case cases[] = {
      {"a full device", [](StandIn& p, const TempDir&) { p.path = "/dev/full"; }, "Out of paper",
       2},
      {"a path in a missing directory",
       [](StandIn& p, const TempDir& dir) { p.path = dir.Path("absent/printer"); },
       "Device unavailable", 2},
      {"a FIFO without a reader",
       [](StandIn& p, const TempDir& dir) {
         p.path = dir.Path("fifo");
         ASSERT_EQ(mkfifo(p.path.c_str(), 0600), 0);
       },
       "Device unavailable", 2},
      {"a kernel file nobody may write",
       [](StandIn& p, const TempDir&) { p.path = "/proc/sys/kernel/ostype"; }, "Permission denied",
       2},
      // Each attempt waits out the time limit, so one is enough.
      {"a FIFO that is full and never read",
       [](StandIn& p, const TempDir& dir) {
         p.path = dir.Path("fifo");
         FillFifo(p);
       },
       "Device timeout", 1},
      {"a file holding an earlier sheet",
       [](StandIn& p, const TempDir& dir) {
         p.path = dir.Path("printer.txt");
         WriteFileBytes(p.path, "earlier sheet\r\n");
       },
       nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    StandIn printer;
    c.prepare(printer, dir);
    ASSERT_FALSE(printer.path.empty());
    PtySession s(Program, OptionsWithPrinter(printer.path));
    const int hitPoints = DriveRoadTeamToPrintQuestion(s);
    ASSERT_GT(hitPoints, 0) << s.ScreenText();
    s.SendKeys("y");

    if (c.message != nullptr) {
      const std::string report =
          std::string(c.message) + " in module TEAMCOST at address 0001:0000";
      for (int attempt = 0; attempt < c.attempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        const int question = 4 + 5 * attempt;
        ASSERT_TRUE(s.WaitUntil([&] { return s.Row(question + 4) == "Hit any key to continue"; },
                                IntroLimit))
            << s.ScreenText();
        EXPECT_EQ(s.Row(question), PrintQuestion);
        EXPECT_EQ(s.Row(question + 1), "");
        EXPECT_EQ(s.Row(question + 2), report);
        EXPECT_EQ(s.Row(question + 3), "");
        ASSERT_TRUE(s.WaitUntilWaiting());
        s.SendKeys(" ");
        ASSERT_TRUE(s.WaitUntil([&] { return s.Row(question + 5) == PrintQuestion; }))
            << s.ScreenText();
        s.SendKeys(attempt + 1 < c.attempts ? "y" : "n");
      }
    }

    ASSERT_TRUE(s.WaitForText(AnotherTeamQuestion)) << s.ScreenText();
    EXPECT_EQ(s.Row(4), AnotherTeamQuestion);
    if (c.message == nullptr) {
      EXPECT_EQ(ReadFileBytes(printer.path), "earlier sheet\r\n" + RoadSheetOnPaper(hitPoints));
    }
    s.SendKeys("n");
    EXPECT_EQ(s.WaitExit(), 0);
    ExpectTerminalGivenBack(s);
  }
}

// The frames of a transcript from the report of a failed print on: the report alone, waiting
// for its key; the question again below it; then the question of another team. Empty when
// `frames` holds no such run of frames.
std::string ReportFramesProblem(const std::vector<std::vector<std::string>>& frames) {
  for (std::size_t i = 0; i + 2 < frames.size(); ++i) {
    if (frames[i][7] != "Hit any key to continue") continue;
    if (frames[i][3] != PrintQuestion || frames[i][8] != "") return "the report is not alone";
    if (frames[i + 1][7] != "Hit any key to continue" || frames[i + 1][8] != PrintQuestion)
      return "the question does not come again below the report";
    if (frames[i + 2][3] != AnotherTeamQuestion) return "no question of another team after it";
    return "";
  }
  return "no frame waits at the report";
}

// Redirected keys: the byte after the print answer is the report's key (X), the next one
// answers the question asked again (n), and the end of input ends the run at the question of
// another team.
TEST(PrinterFaults, RedirectedInputGivesTheReportItsKeyFromTheNextByte) {
  for (InputFrom from : {InputFrom::File, InputFrom::Pipe}) {
    SCOPED_TRACE(from == InputFrom::File ? "from a file" : "from a pipe");
    RedirectOptions options = RedirectWithPrinter("/dev/full", "m1nnNwn      NyXn");
    options.inputFrom = from;
    const RedirectedRun run = RunRedirected(Program, options);
    EXPECT_EQ(run.status, 0) << run.errors;
    const auto frames = TranscriptFrames(run.output);
    ASSERT_FALSE(frames.empty()) << run.output;
    EXPECT_EQ(ReportFramesProblem(frames), "") << run.output;
    EXPECT_EQ(frames.back()[3], AnotherTeamQuestion);
    EXPECT_EQ(frames.back()[4], "");
  }
}

// Keys from the terminal and the screen in a file: the report still waits for a key typed
// at the terminal.
TEST(PrinterFaults, KeysFromATerminalAnswerTheReportWhenTheScreenGoesToAFile) {
  TempDir dir;
  const std::string transcript = dir.Path("transcript.txt");
  PtyOptions options = OptionsWithPrinter("/dev/full");
  options.arguments = {"-c", "exec '" + Program + "' > '" + transcript + "'"};
  PtySession s("/bin/sh", options);
  auto frames = [&] { return TranscriptFrames(ReadFileBytes(transcript)); };
  auto lastFrameRow = [&](int row, const std::string& text) {
    return s.WaitUntil(
        [&] {
          const auto all = frames();
          return !all.empty() && all.back()[row - 1] == text;
        },
        IntroLimit);
  };
  // The title's pauses wait out their time for keys typed ahead of them.
  s.SendKeys(
      "m"       // monochrome
      "1nnNwn"  // force 1, no armor, no shields, no weapons, Raw, no movement
      "      "  // OB, DB, hit points, total cost, AMVP, the sheet
      "N"       // no changes
      "y");     // print
  ASSERT_TRUE(lastFrameRow(8, "Hit any key to continue")) << ReadFileBytes(transcript);
  ASSERT_TRUE(s.WaitUntilWaiting());
  EXPECT_EQ(frames().back()[8], "") << "the report waits for its key";
  s.SendKeys("X");
  ASSERT_TRUE(lastFrameRow(9, PrintQuestion)) << ReadFileBytes(transcript);
  s.SendKeys("n");
  ASSERT_TRUE(lastFrameRow(4, AnotherTeamQuestion)) << ReadFileBytes(transcript);
  s.SendKeys("n");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_EQ(ReportFramesProblem(frames()), "") << ReadFileBytes(transcript);
}

// ---- Ways a run ends ----

void ToShieldsQuestion(PtySession& s) {
  ASSERT_TRUE(PassIntroQuickly(s, "c", "2", "L")) << s.ScreenText();
  ASSERT_TRUE(s.WaitForText("purchase shields (y/N) ?")) << s.ScreenText();
}

// Waits until the second row of arrows is running: the title is being drawn in colour.
void IntoTheTitle(PtySession& s) {
  ASSERT_TRUE(s.WaitForText("Color or Monocrome Display (C/m) ?")) << s.ScreenText();
  s.SendKeys("c");
  ASSERT_TRUE(s.WaitUntil([&] { return s.Row(7).rfind(">>", 0) == 0; }, IntroLimit))
      << s.ScreenText();
}

void KillDuringTheTitle(PtySession& s, int sig) {
  IntoTheTitle(s);
  s.Signal(sig);
}

void FinishTheRoad(PtySession& s) {
  s.SendKeys(RestOfRoad);
  ASSERT_TRUE(s.WaitForText(AnotherTeamQuestion)) << s.ScreenText();
}

TEST(ExitPaths, EveryWayOutGivesTheTerminalBackWithItsStatus) {
  struct Case {
    const char* name;
    std::function<void(PtySession&)> drive;
    int status;
    bool endsAtLastQuestion;
  };
  const Case cases[] = {
      {"the normal end",
       [](PtySession& s) {
         ToShieldsQuestion(s);
         FinishTheRoad(s);
       },
       0, true},
      {"TERM", [](PtySession& s) { KillDuringTheTitle(s, SIGTERM); }, 128 + SIGTERM, false},
      {"HUP", [](PtySession& s) { KillDuringTheTitle(s, SIGHUP); }, 128 + SIGHUP, false},
      {"INT", [](PtySession& s) { KillDuringTheTitle(s, SIGINT); }, 128 + SIGINT, false},
      {"QUIT", [](PtySession& s) { KillDuringTheTitle(s, SIGQUIT); }, 128 + SIGQUIT, false},
      {"TSTP then CONT",
       [](PtySession& s) {
         ToShieldsQuestion(s);
         s.Signal(SIGTSTP);
         ASSERT_TRUE(s.WaitStopped());
         {
           SCOPED_TRACE("while stopped");
           ExpectTerminalGivenBack(s);
         }
         s.ForgetScreen();
         s.Signal(SIGCONT);
         ASSERT_TRUE(s.WaitForText("purchase shields (y/N) ?")) << s.ScreenText();
         EXPECT_EQ(s.Row(2).rfind("Step 3 : Select Personal Energy Shields", 0), 0u);
         EXPECT_TRUE(s.WaitUntil([&] { return InRawModes(s.TermiosOfSlave()); }));
         EXPECT_FALSE(s.CursorVisible());
         FinishTheRoad(s);
       },
       0, true},
      {"a window too small, then large enough",
       [](PtySession& s) {
         ToShieldsQuestion(s);
         s.Resize(23, 80);
         ASSERT_TRUE(s.WaitForText("has 80 columns and 23 rows")) << s.ScreenText();
         s.SendKeys("n");
         // By the second notice the key has long arrived, and has not been acted on.
         s.Resize(20, 70);
         ASSERT_TRUE(s.WaitForText("has 70 columns and 20 rows")) << s.ScreenText();
         EXPECT_FALSE(s.ScreenContains("Step 4"));
         s.ForgetScreen();
         s.Resize(25, 80);
         ASSERT_TRUE(s.WaitForText("Step 4 Cost : 0")) << s.ScreenText();
         EXPECT_EQ(s.Row(2).rfind("Step 4 : Select Special Weapons/Capabilities", 0), 0u);
         EXPECT_EQ(s.Row(18), "(N)one");
         s.SendKeys(RestOfRoad.substr(1));
         ASSERT_TRUE(s.WaitForText(AnotherTeamQuestion)) << s.ScreenText();
       },
       0, true},
      {"a resize during the title",
       [](PtySession& s) {
         IntoTheTitle(s);
         s.ForgetScreen();
         s.Resize(30, 100);
         // Row 5 is not drawn again by the title itself: only a redraw brings it back.
         ASSERT_TRUE(s.WaitUntil([&] { return s.Row(5) == std::string(28, '>') + " KORVANTH"; }))
             << s.ScreenText();
         EXPECT_EQ(s.ColorRows()[4], std::string(28, '1') + '.' + std::string(8, '3'));
         ASSERT_TRUE(SkipTitlePauses(s, "2", "L")) << s.ScreenText();
         ASSERT_TRUE(s.WaitForText("purchase shields (y/N) ?")) << s.ScreenText();
         FinishTheRoad(s);
       },
       0, true},
  };

  int tried = 0;
  int passed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int partsBefore = RecordedParts();
    ++tried;
    {
      TempDir dir;
      PtySession s(Program, OptionsWithPrinter(dir.Path("printer.txt")));
      c.drive(s);
      EXPECT_EQ(s.WaitExit(), c.status) << s.ScreenText();
      ExpectTerminalGivenBack(s);
      EXPECT_EQ(s.CursorColumn(), 1);
      if (c.endsAtLastQuestion) {
        EXPECT_EQ(s.Row(4), AnotherTeamQuestion);
        EXPECT_EQ(s.CursorRow(), 5);
      }
    }
    if (RecordedParts() == partsBefore) ++passed;
  }

  {
    SCOPED_TRACE("the end of redirected input");
    const int partsBefore = RecordedParts();
    ++tried;
    TempDir dir;
    const RedirectedRun run =
        RunRedirected(Program, RedirectWithPrinter(dir.Path("printer.txt"), "c2LnS"));
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
    const auto frames = TranscriptFrames(run.output);
    ASSERT_FALSE(frames.empty()) << run.output;
    EXPECT_NE(frames.back()[12].find("Step 4 Cost : 1000"), std::string::npos) << frames.back()[12];
    if (RecordedParts() == partsBefore) ++passed;
  }
  std::cout << "exit paths passed: " << passed << " of " << tried << "\n";
}

// Whoever read the transcript has gone (`teamcost | head -1`): the run ends as a filter ends by
// SIGPIPE, without a word and with the terminal's modes back; a file that fails is told of.
TEST(ExitPaths, AReaderThatHasGoneEndsTheRunAsByABrokenPipe) {
  {
    SCOPED_TRACE("keys typed at a terminal");
    TempDir dir;
    PtyOptions options = OptionsWithPrinter(dir.Path("printer.txt"));
    options.arguments = {"-c", "set -o pipefail; " + Program + " | head -c 1 >/dev/null"};
    PtySession s("/bin/bash", options);
    ASSERT_TRUE(s.WaitUntil([&] { return InRawModes(s.TermiosOfSlave()); })) << s.ScreenText();
    s.SendKeys("c");
    EXPECT_EQ(s.WaitExit(IntroLimit), 128 + SIGPIPE) << s.ScreenText();
    EXPECT_EQ(ModesDifference(s.TermiosOfSlave(), s.InitialTermios()), "");
    EXPECT_FALSE(s.ScreenContains("teamcost:")) << s.ScreenText();
  }
  struct Case {
    OutputTo output;
    int status;
    const char* errors;
  };
  const Case cases[] = {
      {OutputTo::ClosedPipe, 128 + SIGPIPE, ""},
      {OutputTo::DevFull, 1,
       "teamcost: cannot write to standard output: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TempDir dir;
    RedirectOptions options = RedirectWithPrinter(dir.Path("printer.txt"), RoadKeys);
    options.output = c.output;
    const RedirectedRun run = RunRedirected(Program, options);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.errors, c.errors);
  }
}

// ---- The way out: the terminal's quit key ----

// Where a run is when Ctrl+\ comes: `drive` takes it there from the start, and `shows` is on
// the screen once it waits there.
struct QuitStop {
  const char* name;
  std::function<void(PtySession&)> drive;
  const char* shows;
};

// To the title's first pause, then `key`.
void IntoThePause(PtySession& s, const std::string& key) {
  ASSERT_TRUE(s.WaitForText("Color or Monocrome Display (C/m) ?")) << s.ScreenText();
  s.SendKeys("c");
  ASSERT_TRUE(s.WaitForText("CONSTRUCTION AND COST", IntroLimit)) << s.ScreenText();
  ASSERT_TRUE(s.WaitUntilWaiting());
  s.SendKeys(key);
}

// Past the title, its pauses answered with `first` and `second`, then `keys`.
std::function<void(PtySession&)> Road(const std::string& first, const std::string& second,
                                      const std::string& keys = "") {
  return [=](PtySession& s) {
    ASSERT_TRUE(PassIntroQuickly(s, "c", first, second)) << s.ScreenText();
    s.SendKeys(keys);
  };
}

// Ctrl+\ ends the run at once wherever it is, the title being drawn included: the terminal's
// modes back, the screen as it was, the status of SIGQUIT and no core file.
TEST(QuitKey, CtrlBackslashEndsTheRunAtEveryStepKeepingTheScreen) {
  const QuitStop stops[] = {
      {"the display question", [](PtySession&) {}, "Color or Monocrome Display (C/m) ?"},
      {"the title's first pause", [](PtySession& s) { IntoThePause(s, ""); },
       "CONSTRUCTION AND COST"},
      // The key that ends the first pause stays for the force level question, which ignores it.
      {"the title's second pause", [](PtySession& s) { IntoThePause(s, "x"); },
       "A team builder's cost sheet"},
      {"the force level", Road("x", "x"), "Desired force level :"},
      {"the armor", Road("2", "x"), "Desired Armor :"},
      {"the shields", Road("2", "L"), "Do you wish to purchase shields (y/N) ?"},
      {"the special weapons", Road("2", "L", "n"), "Step 4 Cost : 0"},
      {"the special weapons, one chosen", Road("2", "L", "nS"), "Step 4 Cost : 1000"},
      {"the troop type", Road("2", "L", "nSN"), "Troop type to enlist ?"},
      {"the movement mode", Road("2", "L", "nSNE"), "Additional movement mode to utilize :"},
      {"the offensive bonus", Road("2", "L", "nSNEN"), "Team's OB =  120"},
      {"the defensive bonus", Road("2", "L", "nSNEN "), "Team's DB =  55"},
      {"the hit points", Road("2", "L", "nSNEN  "), "(R)e-roll"},
      {"the total cost", Road("2", "L", "nSNEN   "), "Team's total cost is  2800  cr."},
      {"the AMVP", Road("2", "L", "nSNEN    "), "Victory Point Value =  42000"},
      {"the sheet", Road("2", "L", "nSNEN     "), "Cost =  2800     AMVP =  42000"},
      {"the change menu", Road("2", "L", "nSNEN      "), "(N)o Changes"},
      {"the print question", Road("2", "L", "nSNEN      N"), PrintQuestion.c_str()},
      {"the question of another team", Road("2", "L", "nSNEN      Nn"),
       AnotherTeamQuestion.c_str()},
      {"the notice of a window too small",
       [](PtySession& s) {
         Road("2", "L")(s);
         ASSERT_TRUE(s.WaitForText("purchase shields (y/N) ?")) << s.ScreenText();
         s.Resize(20, 70);
       },
       "has 70 columns and 20 rows"},
  };
  long slowest = 0;
  int passed = 0;
  for (const QuitStop& stop : stops) {
    SCOPED_TRACE(stop.name);
    const int partsBefore = RecordedParts();
    TempDir dir;
    PtySession s(Program, OptionsWithPrinter(dir.Path("printer.txt")));
    stop.drive(s);
    ASSERT_TRUE(s.WaitForText(stop.shows, IntroLimit)) << s.ScreenText();
    ASSERT_TRUE(s.WaitUntilWaiting());
    ASSERT_TRUE(InRawModes(s.TermiosOfSlave()));
    const std::vector<std::string> before = s.ScreenRows();
    const auto start = std::chrono::steady_clock::now();
    s.SendKeys("\x1c");
    EXPECT_EQ(s.WaitExit(), 128 + SIGQUIT) << s.ScreenText();
    slowest = std::max<long>(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
    ExpectTerminalGivenBack(s);
    EXPECT_EQ(s.ScreenRows(), before) << s.ScreenText();
    EXPECT_FALSE(std::filesystem::exists(dir.Path("printer.txt")));
    if (RecordedParts() == partsBefore) ++passed;
  }
  std::cout << "Ctrl+\\ ended the run at " << passed << " of " << std::size(stops)
            << " waits; the slowest end " << slowest << " ms after the key\n";

  SCOPED_TRACE("during the title's animation");
  TempDir dir;
  PtySession s(Program, OptionsWithPrinter(dir.Path("printer.txt")));
  IntoTheTitle(s);
  s.SendKeys("\x1c");
  EXPECT_EQ(s.WaitExit(), 128 + SIGQUIT) << s.ScreenText();
  ExpectTerminalGivenBack(s);
  // The title as far as it got, its frames whole: its first rows of arrows, in colour.
  EXPECT_EQ(s.Row(5), std::string(28, '>') + " KORVANTH") << s.ScreenText();
  EXPECT_EQ(s.ColorRows()[4], std::string(28, '1') + '.' + std::string(8, '3'));
  EXPECT_EQ(s.Output().find("\x1b[?1049h"), std::string::npos);
}

// Ctrl+C and Ctrl+Z are keys like any other, at the terminal and in redirected input, and so
// is Ctrl+\'s byte (28) where no terminal turns it into a signal: each answers a screen that
// any key goes on from.
TEST(QuitKey, CtrlCAndCtrlZAreKeysAndByte28IsOneInRedirectedInput) {
  {
    SCOPED_TRACE("at the terminal");
    TempDir dir;
    PtySession s(Program, OptionsWithPrinter(dir.Path("printer.txt")));
    ASSERT_TRUE(PassIntroQuickly(s, "c", "2", "L")) << s.ScreenText();
    ASSERT_TRUE(s.WaitForText("Do you wish to purchase shields (y/N) ?")) << s.ScreenText();
    ASSERT_TRUE(s.WaitUntilWaiting());
    s.SendKeys("\x03");  // not Y: no shields
    ASSERT_TRUE(s.WaitForText("Step 4 Cost : 0")) << s.ScreenText();
    s.SendKeys("SNEN");
    ASSERT_TRUE(s.WaitForText("Team's OB =  120")) << s.ScreenText();
    ASSERT_TRUE(s.WaitUntilWaiting());
    s.SendKeys("\x1a");
    ASSERT_TRUE(s.WaitForText("Team's DB =  55")) << s.ScreenText();
    EXPECT_TRUE(s.Running());
    s.SendKeys("     Nnn");
    EXPECT_EQ(s.WaitExit(), 0) << s.ScreenText();
    ExpectTerminalGivenBack(s);
  }
  SCOPED_TRACE("redirected input");
  TempDir dir;
  const RedirectedRun run = RunRedirected(
      Program, RedirectWithPrinter(dir.Path("printer.txt"), "c2LnSNEN\x1c\x03\x1a   Nnn"));
  EXPECT_EQ(run.status, 0) << run.errors;
  const auto frames = TranscriptFrames(run.output);
  ASSERT_FALSE(frames.empty()) << run.output;
  EXPECT_EQ(frames.back()[3], AnotherTeamQuestion);
}

// ---- An internal fault ----

TEST(InternalFault, AnIllegalConsoleCallStopsWithItsReportAndStatusOne) {
  struct Case {
    const char* call;
    const char* address;
  };
  const Case cases[] = {{"window", "0002:0001"},
                        {"cursor", "0002:0002"},
                        {"color", "0002:0003"},
                        {"tone", "0002:0004"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string report =
        std::string("Illegal function call in module TEAMCOST at address ") + c.address;
    PtyOptions options;
    options.arguments = {c.call};
    PtySession s(FAULT_PROBE, options);
    ASSERT_TRUE(s.WaitForText("Hit any key to return to system")) << s.ScreenText();
    EXPECT_EQ(s.Row(1), "PROBE");
    EXPECT_EQ(s.Row(4), report);  // below the row where the cursor stood
    EXPECT_EQ(s.Row(5), "");
    EXPECT_EQ(s.Row(6), "Hit any key to return to system");
    EXPECT_TRUE(s.CursorVisible());
    // The key is read in single-key modes, after the keys typed ahead were dropped.
    ASSERT_TRUE(s.WaitUntil([&] { return (s.TermiosOfSlave().c_lflag & (ICANON | ECHO)) == 0; }));
    ASSERT_TRUE(s.WaitUntilWaiting());
    EXPECT_TRUE(s.Running());
    s.SendKeys("k");
    EXPECT_EQ(s.WaitExit(), 1);
    ExpectTerminalGivenBack(s);
    EXPECT_EQ(s.CursorRow(), 7);
    EXPECT_EQ(s.CursorColumn(), 1);
    EXPECT_EQ(s.Row(1), "PROBE");  // the screen is kept
  }
}

// ---- Random keys ----

// A 64-bit linear congruential generator; the high bits are the best ones.
class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : state_(seed) {}
  std::uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }

 private:
  std::uint64_t state_;
};

// Mostly keys the program answers to somewhere (the yes/no and leaving keys most often, so
// that runs get far), some bytes of any value.
std::string RandomKeys(std::uint64_t seed) {
  Lcg random(seed);
  const std::string leaving = "NnYy";
  const std::string answered = "cCmM123456780lLpPaAsSkKtTiIvVrRgGeEdDwWhHfFoO \r\t\x1b\x03\b";
  std::string keys;
  const std::uint32_t length = 10 + random.Next() % 400;
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::uint32_t pick = random.Next() % 100;
    if (pick < 30) {
      keys += leaving[random.Next() % leaving.size()];
    } else if (pick < 85) {
      keys += answered[random.Next() % answered.size()];
    } else {
      keys += static_cast<char>(random.Next() % 256);
    }
  }
  return keys;
}

std::string Escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
    }
  }
  return out;
}

// Whole sheets only, every line ended by CR LF.
bool PrintedSheetsAreWhole(const std::string& paper) {
  int rules = 0;
  int costs = 0;
  std::size_t at = 0;
  while (at < paper.size()) {
    const std::size_t end = paper.find("\r\n", at);
    if (end == std::string::npos) return false;
    const std::string line = paper.substr(at, end - at);
    if (line.find_first_of("\r\n") != std::string::npos) return false;
    if (line == std::string(30, '=')) ++rules;
    if (line.rfind("Cost = ", 0) == 0) ++costs;
    at = end + 2;
  }
  return rules == costs && (paper.empty() || paper.rfind(std::string(30, '='), 0) == 0);
}

TEST(RandomKeys, StreamsOfKeysEndTheRunNormallyWithAPlainTranscript) {
  constexpr int Streams = 256;
  const auto start = std::chrono::steady_clock::now();
  int sheets = 0;
  int printed = 0;
  int failures = 0;
  int replayed = 0;
  for (std::uint64_t seed = 1; seed <= Streams && failures < 5; ++seed) {
    const std::string keys = RandomKeys(seed);
    ++replayed;
    TempDir dir;
    const std::string printer = dir.Path("printer.txt");
    RedirectOptions options = RedirectWithPrinter(printer, keys);
    options.limit = std::chrono::seconds(30);
    options.inputFrom = seed % 2 == 0 ? InputFrom::Pipe : InputFrom::File;  // in turn
    const RedirectedRun run = RunRedirected(Program, options);
    const std::string paper = ReadFileBytes(printer);
    const bool ok = run.status == 0 && run.errors.empty() &&
                    run.output.find('\x1b') == std::string::npos &&
                    !TranscriptFrames(run.output).empty() && PrintedSheetsAreWhole(paper);
    EXPECT_TRUE(ok) << "seed " << seed << ": status " << run.status << ", keys \"" << Escaped(keys)
                    << "\"\n"
                    << run.errors
                    << run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000 : 0);
    if (!ok) ++failures;
    if (run.output.find("Your team as it now exists :") != std::string::npos) ++sheets;
    if (!paper.empty()) ++printed;
  }
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "random key streams: " << replayed << " replayed, " << sheets << " reached a sheet, "
            << printed << " printed, " << seconds << " s\n";
}

}  // namespace
