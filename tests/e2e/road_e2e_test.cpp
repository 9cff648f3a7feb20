// One team from the title to the printed sheet, as a user at a terminal builds it, with a
// printer that works and one that does not; and the same keys as a plain-text transcript.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "e2e/program_session.h"

namespace {

// Waits for `last` (the screen's last line to be drawn) and checks the step's title bar.
void ExpectScreen(PtySession& s, const std::string& title, const std::string& last) {
  // ASSERT_TRUE leaves only this helper, not the test that called it, so a test goes on after a
  // missing screen and may report further failures.
  ASSERT_TRUE(s.WaitForText(last)) << s.ScreenText();
  // rfind with position 0 is a starts-with test. The blank and full block after the title make
  // sure that the title ends there and the bar begins.
  EXPECT_EQ(s.Row(2).rfind(title + " \u2588", 0), 0u) << s.Row(2);
  // ColorRows() counts from 0 and Row() from 1, so both sides are the screen's second row.
  EXPECT_EQ(s.ColorRows()[1], Painted(s.Row(2), '3'));
}

TEST(Road, OneTeamFromTheTitleToThePrintedSheetAndTheEndOfTheRun) {
  TempDir dir;
  const std::string printer = dir.Path("printer.txt");
  PtySession s(Program, OptionsWithPrinter(printer));
  ASSERT_TRUE(s.WaitForText("Color or Monocrome Display (C/m) ?")) << s.ScreenText();
  s.SendKeys("c");

  // No key is sent during the title, so its animation and pauses run in full. This wait needs
  // IntroLimit because ExpectScreen gives WaitForText no limit of its own.
  ASSERT_TRUE(s.WaitForText("Desired force level :", IntroLimit)) << s.ScreenText();
  ExpectScreen(s, "Step 1 : Select Force Level", "Desired force level :");
  EXPECT_EQ(s.Row(8), "Force #   Cost    Description");
  EXPECT_EQ(s.Row(10), "  2       1.5K    Heavy Small Arms");
  EXPECT_EQ(s.Row(15), "Desired force level :");
  s.SendKeys("2");

  ExpectScreen(s, "Step 2 : Select Armor", "Desired Armor :");
  EXPECT_EQ(s.Row(8), "(N)o Armor              0");
  EXPECT_EQ(s.Row(9), "(L)ight Body Armor      300");
  EXPECT_EQ(s.Row(12), "(A)rmored Exoskeleton   6000");
  s.SendKeys("L");

  ExpectScreen(s, "Step 3 : Select Personal Energy Shields", "purchase shields (y/N) ?");
  EXPECT_TRUE(s.ScreenContains("Energy shields cost for this team =  16000")) << s.ScreenText();
  s.SendKeys("n");

  ExpectScreen(s, "Step 4 : Select Special Weapons/Capabilities", "Step 4 Cost : 0");
  EXPECT_EQ(s.Row(10), "(S)CDPs        1.0k");
  s.SendKeys("S");
  ASSERT_TRUE(s.WaitForText("Step 4 Cost : 1000")) << s.ScreenText();
  EXPECT_EQ(s.Row(10), "(S)CDPs        1.0k     *");
  // Column 25 is the asterisk: 7 characters of name, 8 blanks, 4 of price and 5 blanks come before
  // it.
  EXPECT_EQ(s.CellAt(10, 25).fg, 1);  // red in the terminal's palette
  s.SendKeys("N");

  ExpectScreen(s, "Step 5 : Select Troop Type", "Troop type to enlist ?");
  EXPECT_EQ(s.Row(16), "(E)lite              8");
  s.SendKeys("E");

  ExpectScreen(s, "Optional Infantry Movement Modes", "Additional movement mode to utilize :");
  EXPECT_EQ(s.Row(9), "(H)opper       6   3000");
  s.SendKeys("N");

  ExpectScreen(s, "Step 6 : Determine Team's OB", "Team's OB =  120");
  s.SendKeys(" ");
  ExpectScreen(s, "Step 7 : Determine Team's DB", "Team's DB =  55");
  s.SendKeys(" ");

  // The roll keeps the Step 7 title bar.
  ExpectScreen(s, "Step 7 : Determine Team's DB", "(R)e-roll");
  const int hitPoints = NumberAfter(s.Row(5), "Hit points =");
  // The roll varies from run to run, so only its range can be checked: 20 + 9 x 1 = 29 at the
  // least and 20 + 13 x 10 = 150 at the most. The value is kept for the sheets further on.
  EXPECT_GE(hitPoints, 20 + 9) << s.Row(5);  // Elite: nine to thirteen dice of 1 to 10
  EXPECT_LE(hitPoints, 20 + 130) << s.Row(5);
  s.SendKeys(" ");

  // 2800 is the sum of the choices made above: 1500 for force level 2, 300 for light armor and
  // 1000 for SCDPs. Shields and extra movement were declined.
  ExpectScreen(s, "Determine Team's Total Cost", "Team's total cost is  2800  cr.");
  s.SendKeys(" ");
  ExpectScreen(s, "Step 10 : Determine Team's AMVP Value",
               "Team's Adjusted Monitory Victory Point Value =  42000 .");
  s.SendKeys(" ");

  ExpectScreen(s, "Editing Loop", "Cost =  2800     AMVP =  42000");
  std::vector<std::string> sheet = RoadSheetOnScreen(hitPoints);
  // Three blank rows in front put the 17 sheet lines on rows 4 to 20, and resize adds blank rows
  // 21 to 25. The title bar is copied from the screen because ExpectScreen has just checked it.
  // The comparison therefore also proves that nothing else is left on the screen.
  sheet.insert(sheet.begin(), 3, "");
  sheet.resize(25);
  sheet[1] = s.Row(2);
  EXPECT_EQ(s.ScreenRows(), sheet) << s.ScreenText();
  s.SendKeys("F");  // only read and put aside: the change menu comes next whatever it is

  ExpectScreen(s, "Editing Loop", "(N)o Changes");
  EXPECT_EQ(s.Row(4), "What changes do you wish to make ?");
  EXPECT_EQ(s.Row(6), "Change : (F)orce level");
  EXPECT_EQ(s.Row(10), "         (M)ovement Modes");
  EXPECT_EQ(s.Row(12), "(N)o Changes");
  s.SendKeys("N");

  ExpectScreen(s, "Editing Loop", "Do you wish to print this team (y/N) ?");
  EXPECT_EQ(s.Row(4), "Do you wish to print this team (y/N) ?");
  s.SendKeys("Y");

  ExpectScreen(s, "Editing Loop", "Do you want to make another team (y/N) ?");
  EXPECT_EQ(s.Row(4), "Do you want to make another team (y/N) ?");
  // Read while the program still runs: the sheet must be complete in the file by the time the next
  // question shows. The second read after the exit proves that ending the run adds nothing.
  EXPECT_EQ(ReadFileBytes(printer), RoadSheetOnPaper(hitPoints));
  s.SendKeys("N");

  EXPECT_EQ(s.WaitExit(), 0);
  ExpectTerminalGivenBack(s);
  EXPECT_EQ(s.CursorRow(), 5);
  EXPECT_EQ(s.CursorColumn(), 1);
  EXPECT_EQ(s.Row(4), "Do you want to make another team (y/N) ?");  // the screen is kept
  EXPECT_EQ(ReadFileBytes(printer), RoadSheetOnPaper(hitPoints));
}

TEST(Road, APrinterOutOfPaperIsReportedAndTheQuestionComesAgain) {
  // On Linux, writes to /dev/full fail with "no space left on device", which is what brings up the
  // out of paper message.
  PtySession s(Program, OptionsWithPrinter("/dev/full"));
  ASSERT_GT(DriveRoadTeamToPrintQuestion(s), 0) << s.ScreenText();
  s.SendKeys("Y");

  ASSERT_TRUE(s.WaitForText("Hit any key to continue")) << s.ScreenText();
  EXPECT_EQ(s.Row(4), "Do you wish to print this team (y/N) ?");
  EXPECT_EQ(s.Row(5), "");
  EXPECT_EQ(s.Row(6), "Out of paper in module TEAMCOST at address 0001:0000");
  EXPECT_EQ(s.Row(7), "");
  EXPECT_EQ(s.Row(8), "Hit any key to continue");
  EXPECT_EQ(s.Row(9), "");
  ASSERT_TRUE(s.WaitUntilWaiting());
  s.SendKeys("k");
  // The first question is still on row 4, so WaitForText would match it at once. Only row 9 shows
  // that the question was asked again.
  ASSERT_TRUE(s.WaitUntil([&] { return s.Row(9) == "Do you wish to print this team (y/N) ?"; }))
      << s.ScreenText();
  s.SendKeys("n");

  ASSERT_TRUE(s.WaitForText("Do you want to make another team (y/N) ?")) << s.ScreenText();
  s.SendKeys("n");
  EXPECT_EQ(s.WaitExit(), 0);
  ExpectTerminalGivenBack(s);
}

TEST(Road, RedirectedKeysGiveATranscriptHoldingTheSheetAndPrintIt) {
  TempDir dir;
  const std::string printer = dir.Path("printer.txt");
  // RoadKeys ends at the print question; Y prints the sheet and N declines another team.
  const RedirectedRun run = RunRedirected(Program, RedirectWithPrinter(printer, RoadKeys + "YN"));
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos);

  const auto frames = TranscriptFrames(run.output);
  ASSERT_FALSE(frames.empty()) << run.output;
  EXPECT_EQ(frames.front()[7], std::string(19, ' ') + "Color or Monocrome Display (C/m) ?");
  EXPECT_EQ(frames.back()[3], "Do you want to make another team (y/N) ?");
  // Stays null when no frame matches, which the assertion after the loop catches before it is
  // used. With several matches the last one wins.
  const std::vector<std::string>* sheetFrame = nullptr;
  for (const auto& frame : frames) {
    if (frame[1].rfind("Editing Loop ", 0) == 0 && frame[3] == "Your team as it now exists :")
      sheetFrame = &frame;
  }
  ASSERT_NE(sheetFrame, nullptr) << run.output;
  const int hitPoints = NumberAfter((*sheetFrame)[10], "Hit Points :");
  std::vector<std::string> sheet = RoadSheetOnScreen(hitPoints);
  // Frame rows count from 0, so 3 up to but not including 20 are screen rows 4 to 20, the 17 lines
  // of the sheet.
  EXPECT_EQ(std::vector<std::string>(sheetFrame->begin() + 3, sheetFrame->begin() + 20), sheet);
  EXPECT_EQ(ReadFileBytes(printer), RoadSheetOnPaper(hitPoints));
}

// A path kept quoted, as in a configuration file, still starts in the home folder.
TEST(Road, APrinterPathWithALeadingTildeIsInTheHomeFolder) {
  TempDir dir;
  // No shell expands the tilde here, so the program receives it as written and has to resolve it
  // through HOME, which points to the temporary folder.
  RedirectOptions options = RedirectWithPrinter("~/sheets.txt", RoadKeys + "YN");
  options.environment.emplace_back("HOME", dir.Root());
  const RedirectedRun run = RunRedirected(Program, options);
  EXPECT_EQ(run.status, 0) << run.errors;
  const std::string paper = ReadFileBytes(dir.Path("sheets.txt"));
  const std::size_t at = paper.find("Hit Points : ");
  ASSERT_NE(at, std::string::npos) << run.output;
  // Twenty characters hold the 13 of the label with its blank and seven more, enough for the
  // number: "Hit Points : 85 ____" gives 85. The assertion before this keeps substr from throwing
  // on npos.
  EXPECT_EQ(paper, RoadSheetOnPaper(NumberAfter(paper.substr(at, 20), "Hit Points :")));
}

// The transcript's characters follow the locale: UTF-8 in a UTF-8 one, ASCII alone in any
// other, where a full block is '#'.
TEST(Road, TheTranscriptIsUtf8InAUtf8LocaleAndAsciiInAnyOther) {
  struct Case {
    const char* name;
    EnvironmentChanges locale;
    std::string block;
  };
  const Case cases[] = {
      {"LC_ALL=C.UTF-8", {{"LC_ALL", "C.UTF-8"}}, "\u2588"},
      {"LANG=C", {{"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}, {"LANG", "C"}}, "#"},
      {"LC_ALL=POSIX", {{"LC_ALL", "POSIX"}}, "#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RedirectOptions options;
    options.environment.insert(options.environment.end(), c.locale.begin(), c.locale.end());
    // The keys end after the display question, so the run stops at Step 1 with status 0 and its
    // screen is the last frame.
    options.input = "c";
    const RedirectedRun run = RunRedirected(Program, options);
    EXPECT_EQ(run.status, 0) << run.errors;
    const auto frames = TranscriptFrames(run.output);
    ASSERT_FALSE(frames.empty()) << run.output;
    std::string bar = "Step 1 : Select Force Level ";
    // The title and its blank take 28 cells, and 52 blocks fill the row to 80. Blocks are added
    // one by one since each is three bytes in UTF-8 but one in ASCII.
    for (int i = 0; i < 52; ++i) bar += c.block;
    EXPECT_EQ(frames.back()[1], bar);
    if (c.block == "#") {
      const bool ascii = std::all_of(run.output.begin(), run.output.end(), [](char ch) {
        return (static_cast<unsigned char>(ch) & 0x80) == 0;
      });
      EXPECT_TRUE(ascii) << run.output;
    }
  }
}

// Inside a multiplexer that turns the application keypad on, keypad 2 is the digit 2.
TEST(Road, KeypadTwoChoosesForceLevelTwo) {
  PtySession s(Program);
  // ESC O r is what a terminal sends for keypad 2 in application mode. It must count as one key,
  // so that L is still the answer to the armor question.
  ASSERT_TRUE(PassIntroQuickly(s, "m", "\x1bOr", "L")) << s.ScreenText();
  ASSERT_TRUE(s.WaitForText("purchase shields (y/N) ?")) << s.ScreenText();
  ASSERT_GT(DriveRoadTeamToSheet(s), 0) << s.ScreenText();
  EXPECT_EQ(s.Row(8), " Force O O X X X") << s.ScreenText();
  s.Signal(SIGTERM);
  // 128 + 15 = 143, the status a shell reports for a program ended by SIGTERM.
  EXPECT_EQ(s.WaitExit(), 128 + SIGTERM);
}

// Refused keys at Step 1 change only colours once the text of the title has scrolled away:
// the transcript, which carries no colours, writes each text once.
TEST(Road, TranscriptNeverWritesTheSameTextTwiceInARow) {
  for (int refused : {22, 40}) {
    SCOPED_TRACE(std::to_string(refused) + " refused keys");
    RedirectOptions options;
    options.input = "c" + std::string(static_cast<std::size_t>(refused), 'x');
    const RedirectedRun run = RunRedirected(Program, options);
    EXPECT_EQ(run.status, 0) << run.errors;
    const auto frames = TranscriptFrames(run.output);
    // TranscriptFrames gives an empty list for a malformed transcript, and the loop below would
    // then pass without comparing anything.
    ASSERT_GT(frames.size(), 2u) << run.output;
    // Only neighbours are compared, so a text may come back later in the run. The message counts
    // frames from 1.
    for (std::size_t i = 1; i < frames.size(); ++i)
      EXPECT_NE(frames[i], frames[i - 1]) << "frames " << i << " and " << i + 1 << " are alike";
  }
}

}  // namespace
