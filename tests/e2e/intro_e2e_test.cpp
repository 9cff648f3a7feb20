// The opening of a run as the user sees it: the display question, the title in colour or in
// monochrome, and the first menus drawn in the chosen mode.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/program_session.h"
#include "support/vt100_sequences.h"

namespace {

bool AnyColour(const PtySession& s) {
  for (const std::string& row : s.ColorRows()) {
    if (!row.empty()) return true;
  }
  return false;
}

TEST(Intro, TheAnswerDecidesTheColoursOfTheTitleAndOfEveryScreenAfter) {
  struct Case {
    const char* key;
    bool colour;
  };
  const Case cases[] = {{"c", true}, {"\r", true}, {"m", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour ? std::string("colour after ") + (c.key[0] == '\r' ? "Enter" : c.key)
                          : std::string("monochrome after ") + c.key);
    PtySession s(Program);
    ASSERT_TRUE(s.WaitForText("Color or Monocrome Display (C/m) ?")) << s.ScreenText();
    EXPECT_EQ(s.Row(8), std::string(19, ' ') + "Color or Monocrome Display (C/m) ?");
    EXPECT_FALSE(AnyColour(s));
    EXPECT_FALSE(s.CursorVisible());

    s.SendKeys(c.key);
    bool sawColour = false;
    auto until = [&](const std::function<bool()>& done) {
      return s.WaitUntil(
          [&] {
            sawColour = sawColour || AnyColour(s);
            return done();
          },
          IntroLimit);
    };
    ASSERT_TRUE(until([&] { return s.ScreenContains("CONSTRUCTION AND COST"); })) << s.ScreenText();
    EXPECT_EQ(s.Row(5), std::string(28, '>') + " KORVANTH");
    EXPECT_EQ(s.Row(7), std::string(27, '>') + " VELDRASK");
    EXPECT_EQ(s.Row(10), std::string(29, ' ') + "INFANTRY TEAM");
    EXPECT_EQ(s.Row(11), std::string(25, ' ') + "CONSTRUCTION AND COST");

    // A force level typed during the first pause ends it; an armor key the second.
    ASSERT_TRUE(s.WaitUntilWaiting());
    s.SendKeys("2");
    ASSERT_TRUE(until([&] { return !s.Row(21).empty(); })) << s.ScreenText();
    const std::string version = "v.1.00  23 March 1992";
    EXPECT_EQ(s.Row(20), std::string(49, ' ') + version);
    EXPECT_EQ(s.Row(21).find_first_not_of(' '), 49u);  // the credit line
    if (c.colour) {
      std::vector<std::string> expected(25);
      expected[4] = std::string(28, '1') + '.' + std::string(8, '3');
      expected[6] = std::string(27, '1') + '.' + std::string(8, '3');
      expected[9] = Painted("INFANTRY TEAM", '2', 30);
      expected[10] = Painted("CONSTRUCTION AND COST", '2', 26);
      expected[19] = Painted(version, '2', 50);
      expected[20] = Painted(s.Row(21).substr(49), '2', 50);
      EXPECT_EQ(s.ColorRows(), expected);
    } else {
      EXPECT_FALSE(sawColour);
      EXPECT_FALSE(AnyColour(s));
    }

    ASSERT_TRUE(s.WaitUntilWaiting());
    s.SendKeys("x");  // read over at the armor question
    ASSERT_TRUE(until([&] { return s.ScreenContains("Desired Armor :"); })) << s.ScreenText();
    EXPECT_EQ(s.Row(2).rfind("Step 2 : Select Armor \u2588", 0), 0u) << s.Row(2);
    EXPECT_EQ(s.Row(7), "Armor Selected          Cost");
    EXPECT_EQ(s.Row(9), "(L)ight Body Armor      300");
    if (c.colour) {
      std::vector<std::string> expected(25);
      expected[1] = Painted(s.Row(2), '3');
      expected[6] = Painted(s.Row(7), '9');
      for (int row = 8; row <= 12; ++row) expected[row - 1] = "eee";
      EXPECT_EQ(s.ColorRows(), expected) << s.ScreenText();
    } else {
      EXPECT_FALSE(sawColour);
      EXPECT_FALSE(AnyColour(s));
    }

    s.Signal(SIGTERM);
    EXPECT_EQ(s.WaitExit(), 128 + SIGTERM);
  }
}

// Cells of the 80x25 screen whose background is not `background` (a palette index, or -1 for
// the terminal's own), as "row,column" for the first few; empty when there is none.
std::string CellsNotOn(const PtySession& s, int background) {
  std::string out;
  int count = 0;
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      if (s.CellAt(r, c).bg == background) continue;
      if (++count <= 5) out += std::to_string(r) + "," + std::to_string(c) + " ";
    }
  }
  return count == 0 ? "" : out + "(" + std::to_string(count) + " cells)";
}

// The first SGR sequence in `bytes` that sets a colour (a foreground or background of the
// palette, bright or extended), or "" when there is none.
std::string FirstColourSgr(const std::string& bytes) {
  for (std::size_t at = bytes.find("\x1b["); at != std::string::npos;
       at = bytes.find("\x1b[", at + 1)) {
    const std::size_t end = bytes.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || bytes[end] != 'm') continue;
    const std::string params = bytes.substr(at + 2, end - at - 2);
    for (std::size_t p = 0; p <= params.size();) {
      std::size_t next = params.find(';', p);
      if (next == std::string::npos) next = params.size();
      const int n = next > p ? std::stoi(params.substr(p, next - p)) : 0;
      if ((n >= 30 && n <= 48 && n != 39) || (n >= 90 && n <= 107))
        return bytes.substr(at, end - at + 1).replace(0, 1, "ESC");
      p = next + 1;
    }
  }
  return "";
}

// NO_COLOR, set and not empty, asks for no colour unless chosen: the question is drawn without
// a colour, Enter and every other key give monochrome, and only C gives colour. Empty, it is
// as if unset.
TEST(Intro, NoColorMakesMonochromeTheAnswerForEveryKeyButC) {
  struct Case {
    const char* noColor;
    const char* key;
    bool colour;
  };
  const Case cases[] = {{"1", "\r", false}, {"1", "x", false}, {"1", "c", true}, {"", "\r", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("NO_COLOR='") + c.noColor + "', key code " + std::to_string(c.key[0]));
    PtyOptions options;
    options.environment.push_back({"NO_COLOR", c.noColor});
    PtySession s(Program, options);
    ASSERT_TRUE(s.WaitForText("Color or Monocrome Display (C/m) ?")) << s.ScreenText();
    ASSERT_TRUE(s.WaitUntilWaiting());
    EXPECT_EQ(FirstColourSgr(s.Output()), "") << "before the answer";
    EXPECT_EQ(CellsNotOn(s, -1), "");
    s.SendKeys(c.key);
    ASSERT_TRUE(s.WaitForText("CONSTRUCTION AND COST", IntroLimit)) << s.ScreenText();
    ASSERT_TRUE(SkipTitlePauses(s, "2", "x")) << s.ScreenText();
    ASSERT_TRUE(s.WaitForText("Desired Armor :")) << s.ScreenText();
    EXPECT_EQ(CellsNotOn(s, c.colour ? 0 : -1), "");
    EXPECT_EQ(s.CellAt(9, 2).fg, c.colour ? 11 : -1) << "the hotkey: yellow, or default";
    EXPECT_EQ(FirstColourSgr(s.Output()).empty(), !c.colour) << FirstColourSgr(s.Output());
    s.Signal(SIGTERM);
    EXPECT_EQ(s.WaitExit(), 128 + SIGTERM);
  }
}

// On a light theme the PC's colours need the PC's black screen: once colour is chosen every
// cell carries an explicit black background; the question before it, and a monochrome run,
// keep the terminal's own.
TEST(Intro, AColourRunDrawsEveryCellOnBlackAMonochromeRunOnTheTerminalsOwnBackground) {
  struct Case {
    const char* key;
    int background;
  };
  for (const Case& c : {Case{"c", 0}, Case{"m", -1}}) {
    SCOPED_TRACE(c.key);
    PtySession s(Program);
    ASSERT_TRUE(s.WaitForText("Color or Monocrome Display (C/m) ?")) << s.ScreenText();
    EXPECT_EQ(CellsNotOn(s, -1), "");
    s.SendKeys(c.key);
    ASSERT_TRUE(s.WaitForText("CONSTRUCTION AND COST", IntroLimit)) << s.ScreenText();
    EXPECT_EQ(CellsNotOn(s, c.background), "");
    ASSERT_TRUE(SkipTitlePauses(s, "2", "x")) << s.ScreenText();
    ASSERT_TRUE(s.WaitForText("Desired Armor :")) << s.ScreenText();
    EXPECT_EQ(CellsNotOn(s, c.background), "");
    EXPECT_EQ(s.CellAt(9, 2).fg, c.background == 0 ? 11 : -1) << "the hotkey: yellow, or default";
    EXPECT_EQ(s.CellAt(9, 5).fg, c.background == 0 ? 7 : -1) << "light grey, or default";
    s.Signal(SIGTERM);
    EXPECT_EQ(s.WaitExit(), 128 + SIGTERM);
  }
}

// A VT100 or VT220 gets only what it understands, from the notice for a small window to the
// bytes that restore it after a kill; colours show as bold, underline and reverse video.
TEST(Intro, OnTheVt100FamilyOnlyItsOwnSequencesAreSentAndColoursBecomeAttributes) {
  struct Case {
    const char* term;
    bool dectcem;
  };
  for (const Case& c : {Case{"vt100", false}, Case{"vt220", true}}) {
    SCOPED_TRACE(c.term);
    PtyOptions options;
    options.rows = 20;
    options.columns = 60;
    options.environment = {{"TERM", c.term}, {"LC_ALL", "C.UTF-8"}};
    PtySession s(Program, options);
    ASSERT_TRUE(s.WaitForText("please enlarge it.")) << s.ScreenText();
    s.Resize(25, 80);
    ASSERT_TRUE(s.WaitForText("Color or Monocrome Display (C/m) ?")) << s.ScreenText();
    EXPECT_EQ(s.CursorVisible(), !c.dectcem) << "hidden only where the terminal knows how";
    ASSERT_TRUE(PassIntroQuickly(s, "c", "2", "x")) << s.ScreenText();
    ASSERT_TRUE(s.WaitForText("Desired Armor :")) << s.ScreenText();
    EXPECT_EQ(s.Row(2), "Step 2 : Select Armor") << "the bar is of reverse-video spaces";
    const TerminalCell bar = s.CellAt(2, 30);  // the title bar's blocks, without UTF-8
    EXPECT_EQ(bar.text, " ");
    EXPECT_TRUE(bar.reverse);
    const TerminalCell hotkey = s.CellAt(9, 2);  // (L)ight Body Armor
    EXPECT_EQ(hotkey.text, "L");
    EXPECT_TRUE(hotkey.bold);
    EXPECT_FALSE(s.CellAt(9, 5).bold);
    for (int r = 1; r <= 25; ++r) {
      for (int col = 1; col <= 80; ++col) {
        const TerminalCell cell = s.CellAt(r, col);
        ASSERT_TRUE(cell.fg == -1 && cell.bg == -1) << "a colour at " << r << "," << col;
      }
    }
    s.Signal(SIGTERM);
    EXPECT_EQ(s.WaitExit(), 128 + SIGTERM);
    EXPECT_EQ(FirstForeignSequence(s.Output(), c.dectcem), "");
    EXPECT_TRUE(s.CursorVisible());
  }
}

}  // namespace
