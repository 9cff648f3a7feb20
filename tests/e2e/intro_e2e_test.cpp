// The opening of a run as the user sees it: the display question, the title in colour or in
// monochrome, and the first menus drawn in the chosen mode.
#include <gtest/gtest.h>
#include <signal.h>

#include "program_session.h"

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

}  // namespace
