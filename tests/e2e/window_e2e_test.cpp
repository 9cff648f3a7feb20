// The whole program in the windows users open it in: 80x24, where it shows the 24 rows that
// matter; the user's own colours after a colour run; GNU screen, which erases in its own
// background.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/program_session.h"
#include "support/virtual_terminal.h"
#include "support/without_bce.h"

namespace {

const std::string AnotherTeamQuestion = "Do you want to make another team (y/N) ?";

// One team from the colour question to the end, and where each of its screens is complete:
// the title's two pauses, waited out, then a key for each question.
struct Stop {
  const char* shows;
  const char* key;
};
const Stop Stops[] = {
    {"Color or Monocrome Display (C/m) ?", "c"},
    {"CONSTRUCTION AND COST", ""},
    {"A team builder's cost sheet", ""},
    {"Desired force level :", "2"},
    {"Desired Armor :", "l"},
    {"purchase shields (y/N) ?", "n"},
    {"Step 4 Cost : 0", "S"},
    {"Step 4 Cost : 1000", "N"},
    {"Troop type to enlist ?", "e"},
    {"Additional movement mode to utilize :", "N"},
    {"Team's OB =", " "},
    {"Team's DB =", " "},
    {"(R)e-roll", " "},
    {"Team's total cost is", " "},
    {"Monitory Victory Point Value", " "},
    {"AMVP =", " "},
    {"(N)o Changes", "N"},
    {"Do you wish to print this team (y/N) ?", "n"},
    {AnotherTeamQuestion.c_str(), "n"},
};

std::string AllKeys() {
  std::string keys;
  for (const Stop& stop : Stops) keys += stop.key;
  return keys;
}

// Rows with each number masked as one '#': the hit points are rolled anew in every run, and
// may have two digits in one run and three in another.
std::vector<std::string> Masked(std::vector<std::string> rows) {
  for (std::string& row : rows) {
    std::string masked;
    for (char c : row) {
      const bool digit = c >= '0' && c <= '9';
      if (!digit)
        masked += c;
      else if (masked.empty() || masked.back() != '#')
        masked += '#';
    }
    row = masked;
  }
  return rows;
}

bool Contains(const std::vector<std::string>& rows, const std::string& text) {
  for (const std::string& row : rows) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

// At 80x24 every screen of the road, the title's included, shows whole: the window holds rows
// 2-25 of the screen, as the transcript of the same keys has them, and never the notice.
TEST(Window, At80x24EveryScreenOfTheRoadShowsWhole) {
  TempDir dir;
  const RedirectedRun transcript =
      RunRedirected(Program, RedirectWithPrinter(dir.Path("printer.txt"), AllKeys()));
  ASSERT_EQ(transcript.status, 0) << transcript.errors;
  const std::vector<std::vector<std::string>> frames = TranscriptFrames(transcript.output);
  ASSERT_FALSE(frames.empty());

  PtyOptions options = OptionsWithPrinter(dir.Path("printer.txt"));
  options.rows = 24;
  PtySession s(Program, options);
  std::size_t frame = 0;
  for (const Stop& stop : Stops) {
    SCOPED_TRACE(stop.shows);
    while (frame < frames.size() && !Contains(frames[frame], stop.shows)) ++frame;
    ASSERT_LT(frame, frames.size()) << "the transcript never shows it";
    std::vector<std::string> wanted(frames[frame].begin() + 1, frames[frame].end());
    wanted = Masked(wanted);
    ASSERT_TRUE(s.WaitUntil([&] { return Masked(s.ScreenRows()) == wanted; }, IntroLimit))
        << s.ScreenText();
    if (*stop.key != '\0') {
      ASSERT_TRUE(s.WaitUntilWaiting());
      s.SendKeys(stop.key);
    }
  }
  EXPECT_EQ(s.WaitExit(), 0);
  ExpectTerminalGivenBack(s);
  EXPECT_EQ(s.Row(3), AnotherTeamQuestion) << "the screen is kept, as shown";
  EXPECT_EQ(s.CursorRow(), 4);
  EXPECT_EQ(s.Output().find("please enlarge"), std::string::npos) << "the notice came up";
}

// After a colour run the whole window is in the terminal's own colours, the 80x25 screen and
// what lies beyond it, the text kept; the shell's output goes on in them.
TEST(Window, AColourRunEndsInTheTerminalsOwnColours) {
  TempDir dir;
  PtyOptions options = OptionsWithPrinter(dir.Path("printer.txt"));
  options.rows = 30;
  options.columns = 100;
  PtySession s(Program, options);
  ASSERT_TRUE(PassIntroQuickly(s, "c", "2", "l")) << s.ScreenText();
  ASSERT_TRUE(s.WaitForText("purchase shields (y/N) ?")) << s.ScreenText();
  EXPECT_EQ(s.CellAt(28, 90).bg, 0) << "a colour run paints the window black";
  EXPECT_EQ(s.CellAt(2, 1).fg, 6) << "and the title bar in cyan, the terminal's colour 6";
  s.SendKeys(RoadShieldsToHitPoints + RoadTotalToPrintQuestion + "nn");
  EXPECT_EQ(s.WaitExit(), 0);
  ExpectTerminalGivenBack(s);
  EXPECT_EQ(s.Row(4), AnotherTeamQuestion);
  EXPECT_EQ(s.Row(2).rfind("Editing Loop \u2588", 0), 0u) << s.Row(2);
  for (int r = 1; r <= s.Rows(); ++r) {
    for (int c = 1; c <= s.Columns(); ++c) {
      const TerminalCell cell = s.CellAt(r, c);
      ASSERT_TRUE(cell.fg == -1 && cell.bg == -1 && !cell.blink)
          << "(" << r << "," << c << ") in colour " << cell.fg << " on " << cell.bg;
    }
  }
}

// GNU screen without bce erases and scrolls in its own background: through a terminal that
// does so, every screen of a colour run is black on all its 80x25 cells.
TEST(Window, UnderGnuScreenEveryBlankOfAColourRunIsBlack) {
  for (const char* term : {"screen", "screen.xterm-256color"}) {
    SCOPED_TRACE(term);
    TempDir dir;
    PtyOptions options = OptionsWithPrinter(dir.Path("printer.txt"));
    options.environment.emplace_back("TERM", term);
    PtySession s(Program, options);
    VirtualTerminal screen(ScreenRows, ScreenColumns, true);
    WithoutBackgroundErase noBce;
    std::size_t read = 0;
    auto allBlack = [&] {
      screen.Feed(noBce.Filter(std::string_view(s.Output()).substr(read)));
      read = s.Output().size();
      for (int r = 1; r <= ScreenRows; ++r) {
        for (int c = 1; c <= ScreenColumns; ++c) {
          if (screen.At(r, c).bg != 0) return false;
        }
      }
      return true;
    };
    for (const Stop& stop : Stops) {
      SCOPED_TRACE(stop.shows);
      ASSERT_TRUE(s.WaitForText(stop.shows, IntroLimit)) << s.ScreenText();
      if (stop.key == std::string("c")) {
        s.SendKeys(stop.key);
        continue;
      }
      ASSERT_TRUE(s.WaitUntilWaiting());
      EXPECT_TRUE(s.WaitUntil(allBlack)) << s.ScreenText();
      if (*stop.key != '\0') s.SendKeys(stop.key);
    }
    EXPECT_EQ(s.WaitExit(), 0);
  }
}

}  // namespace
