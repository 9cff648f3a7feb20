// Steps 1 to 3: the force level, armor and shields screens and the keys each accepts.
#include <gtest/gtest.h>

#include "steps/force_armor_shields.h"
#include "unit/steps_harness.h"

namespace {

// Entry i is screen row i + 1, which puts the prompt on row 15. The scrolling test below builds
// its expected screen from these entries by index, so adding or removing a line here shifts it
// too.
const std::vector<std::string> ForceScreen = {
    "",
    TitleRow("Step 1 : Select Force Level"),
    "",
    "  Your infantry team's force level is an abstraction of the",
    "team's weaponry.  The higher the force level, the more damage",
    "the team can inflict and the greater their weapon's range.",
    "",
    "Force #   Cost    Description",
    "  1       1.0K    Conventional Small Arms",
    "  2       1.5K    Heavy Small Arms",
    "  3       3.0K    RPG Launchers and Energy Rifles",
    "  4       9.0K    Heavy Support Energy Weapons",
    "  5      18.0K    Portable Missile Launchers",
    "",
    "Desired force level :",
};

// ---- Step 1 ----

struct ModeCase {
  std::string mode;
  // Expected colour layer by row; an empty list means no colour anywhere.
  std::vector<std::string> colours;
};

class ForceScreenTest : public ::testing::TestWithParam<ModeCase> {};

// The wait is recorded before the key is taken, so this is the untouched menu. The "1" is there
// only because the step needs an accepted key to end.
TEST_P(ForceScreenTest, ShowsMenuAndPromptOnRow15) {
  StepRun run(GetParam().mode);
  run.Run(SelectForceLevel, "1");
  ExpectScreen(run.Wait(0), ForceScreen, GetParam().colours);
}

// In colour the title bar fills row 2, and the 29 cells of the column headings on row 8 take
// colour 9.
INSTANTIATE_TEST_SUITE_P(
    Modes, ForceScreenTest,
    ::testing::Values(ModeCase{"C", {"", Colored('3', 80), "", "", "", "", "", Colored('9', 29)}},
                      ModeCase{"M", {}}),
    [](const auto& info) { return info.param.mode; });

struct ForceCase {
  std::string keys;
  float level;
  float cost;
  int cursorRow;  // one line end per key from the prompt on row 15
};

class ForceKeysTest : public ::testing::TestWithParam<ForceCase> {};

// Refused keys end a line just as the accepted one does. "70x3" is four keys, so the cursor goes
// from row 15 to row 19, and only the 3 sets the level and its cost.
TEST_P(ForceKeysTest, SetsLevelAndCost) {
  const ForceCase& c = GetParam();
  StepRun run;
  run.Run(SelectForceLevel, c.keys);
  EXPECT_EQ(run.state.team.forceLevel, c.level);
  EXPECT_EQ(run.state.team.stepCost[1], c.cost);
  EXPECT_EQ(run.con.CursorRow(), c.cursorRow);
  EXPECT_EQ(run.con.CursorColumn(), 1);
}

// The last case holds a NUL, so its length of 5 is given explicitly; built from the literal alone,
// the string would stop after the 6.
INSTANTIATE_TEST_SUITE_P(Keys, ForceKeysTest,
                         ::testing::Values(ForceCase{"1", 1, 1000, 16}, ForceCase{"2", 2, 1500, 16},
                                           ForceCase{"3", 3, 3000, 16}, ForceCase{"4", 4, 9000, 16},
                                           ForceCase{"5", 5, 18000, 16},
                                           ForceCase{"70x3", 3, 3000, 19},
                                           ForceCase{std::string("6\0\r 5", 5), 5, 18000, 20}));

TEST(ForceLevelStep, RefusedKeysEchoNothing) {
  StepRun run;
  run.Run(SelectForceLevel, "x3");
  // Wait 1 is the screen after the x was refused. The cursor has moved down a line, but neither
  // the key nor a second prompt appears.
  std::vector<std::string> afterRefusal = TextRows(run.Wait(1));
  EXPECT_EQ(afterRefusal[14], "Desired force level :");
  EXPECT_EQ(afterRefusal[15], "");
}

// Ten refused keys and then the 2 take the cursor from row 15 to the bottom of the window and past
// it. Wait n shows the screen after n keys: wait 9 has the cursor on row 24 with nothing moved,
// and wait 10 has scrolled once.
TEST(ForceLevelStep, RefusedKeysScrollTheWindowUnderTheTitleBar) {
  StepRun run;
  run.Run(SelectForceLevel,
          "0000x98760"
          "2");
  // Nine refused keys bring the cursor to row 24 without scrolling.
  std::vector<std::string> nine = TextRows(run.Wait(9));
  EXPECT_EQ(nine[3], ForceScreen[3]);
  EXPECT_EQ(nine[14], "Desired force level :");
  // The tenth scrolls rows 4-24 up by one; the title bar and row 25 stay.
  ExpectScreen(run.Wait(10),
               {"", TitleRow("Step 1 : Select Force Level"), "", ForceScreen[4], ForceScreen[5],
                ForceScreen[6], ForceScreen[7], ForceScreen[8], ForceScreen[9], ForceScreen[10],
                ForceScreen[11], ForceScreen[12], ForceScreen[13], "Desired force level :"},
               {"", Colored('3', 80), "", "", "", "", Colored('9', 29)});
  // The accepted key ends its line too and scrolls once more.
  std::vector<std::string> final = TextRows(run.con);
  // Two scrolls in all: row 4 now shows the line that began on row 6, and the prompt has gone from
  // row 15 to row 13. Row 2 has not moved.
  EXPECT_EQ(final[3], ForceScreen[5]);
  EXPECT_EQ(final[12], "Desired force level :");
  EXPECT_EQ(final[1], TitleRow("Step 1 : Select Force Level"));
  EXPECT_EQ(run.state.team.forceLevel, 2);
}

// ---- Step 2 ----

const std::vector<std::string> ArmorScreenLevel5 = {
    "",
    TitleRow("Step 2 : Select Armor"),
    "",
    "  The armor your team wears will determine how easily its",
    "members are wounded on the battlefield.",
    "",
    "Armor Selected          Cost",
    "(N)o Armor              0",
    "(L)ight Body Armor      750",
    "(P)liable Plate Armor   5000",
    "(M)esh Armor            7500",
    "(A)rmored Exoskeleton   15000",
    "",
    "Desired Armor :",
};

TEST(ArmorStep, ColourScreenHighlightsHotkeysAtForceLevel5) {
  StepRun run("C");
  // Prices are per force level, so the level must be set before the screen is drawn. At level 5
  // the light armor costs 5 times 150, or 750.
  run.state.team.forceLevel = 5;
  run.Run(SelectArmor, "N");
  // The colour e covers just the three cells of each bracketed hotkey, and 9 covers the 28 cells
  // of the heading.
  ExpectScreen(
      run.Wait(0), ArmorScreenLevel5,
      {"", Colored('3', 80), "", "", "", "", Colored('9', 28), "eee", "eee", "eee", "eee", "eee"});
  // Read after the step has ended: unlike the force level step, the accepted N is not echoed and
  // ends no line. The column also proves the blank after the colon, which trimmed rows cannot
  // show.
  EXPECT_EQ(run.con.CursorRow(), 14);
  EXPECT_EQ(run.con.CursorColumn(), 17) << "the cursor waits after \"Desired Armor : \"";
}

TEST(ArmorStep, MonochromeScreenKeepsTheDefaultColour) {
  StepRun run("M");
  run.state.team.forceLevel = 5;
  run.Run(SelectArmor, "N");
  ExpectScreen(run.Wait(0), ArmorScreenLevel5, {});
}

// The other armor prices grow with the force level, so this pins the free choice at 0 for each of
// the five.
TEST(ArmorStep, FirstLineShowsZeroAtEveryForceLevel) {
  for (float level : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) {
    StepRun run;
    run.state.team.forceLevel = level;
    run.Run(SelectArmor, "N");
    EXPECT_EQ(TextRows(run.Wait(0))[7], "(N)o Armor              0") << level;
  }
}

struct ArmorCase {
  float level;
  std::string keys;
  std::string code;
  float dbBonus;
  float cost;
};

class ArmorKeysTest : public ::testing::TestWithParam<ArmorCase> {};

// A heavier armor costs more and adds less to DB, from 20 for none down to 0 for the exoskeleton.
// The price is a rate times the level: M at level 4 costs 4 times 1500, or 6000.
TEST_P(ArmorKeysTest, SetsCodeBonusAndCost) {
  const ArmorCase& c = GetParam();
  StepRun run;
  run.state.team.forceLevel = c.level;
  run.Run(SelectArmor, c.keys);
  EXPECT_EQ(run.state.team.armorCode, c.code);
  EXPECT_EQ(run.state.team.armorDbBonus, c.dbBonus);
  EXPECT_EQ(run.state.team.stepCost[2], c.cost);
}

// Several cases begin with refused keys, which must leave no trace in the result: in "xY\rM" only
// the M counts. Lower case is accepted like upper case.
INSTANTIATE_TEST_SUITE_P(
    Keys, ArmorKeysTest,
    ::testing::Values(ArmorCase{2, "N", "NA", 20, 0}, ArmorCase{2, "zl", "LBA", 15, 300},
                      ArmorCase{3, "p", "PPA", 10, 3000}, ArmorCase{4, "xY\rM", "MA", 5, 6000},
                      ArmorCase{5, "a", "AEX", 0, 15000}, ArmorCase{1, "1n", "NA", 20, 0}));

TEST(ArmorStep, RefusedKeyChangesNothingOnScreen) {
  StepRun run;
  run.state.team.forceLevel = 2;
  run.Run(SelectArmor, "zq5l");
  // Compares whole grids, colours included. The step ends no line on a refused key, so the menu
  // stays put however many are typed.
  EXPECT_EQ(run.Wait(1), run.Wait(0));
  EXPECT_EQ(run.Wait(3), run.Wait(0));
  EXPECT_EQ(TextRows(run.Wait(0))[8], "(L)ight Body Armor      300");
}

// ---- Step 3 ----

TEST(ShieldsStep, ScreenShowsCostInPrintForm) {
  StepRun run("C");
  run.state.team.forceLevel = 5;
  run.Run(SelectShields, "n");
  // The price is 8000 times the force level, 40000 at level 5. Only the title bar is coloured; the
  // y/N in the question gets no highlight.
  ExpectScreen(run.Wait(0),
               {"", TitleRow("Step 3 : Select Personal Energy Shields"), "",
                "  Personal energy shields are portable defense mechanisms",
                "which, if purchased (and they need not be), will add 30 to the",
                "team's defensive bonus.", "", "Energy shields cost for this team =  40000", "",
                "Do you wish to purchase shields (y/N) ?"},
               {"", Colored('3', 80)});
}

struct ShieldsCase {
  float level;
  std::string key;
  std::string answer;
  float cost;
};

class ShieldsKeysTest : public ::testing::TestWithParam<ShieldsCase> {};

// One key settles the question. Anything but y or Y is stored as "N", where the armor step would
// refuse an unknown key and wait for another.
TEST_P(ShieldsKeysTest, OnlyYesBuys) {
  const ShieldsCase& c = GetParam();
  StepRun run;
  run.state.team.forceLevel = c.level;
  // A refusal has to write 0 over this, or a team that gives up its shields would go on paying for
  // them.
  run.state.team.stepCost[3] = 123;  // left by an earlier pass
  run.Run(SelectShields, c.key);
  EXPECT_EQ(run.state.team.shieldsAnswer, c.answer);
  EXPECT_EQ(run.state.team.stepCost[3], c.cost);
}

// The NUL is built by count because a plain "\0" literal would make an empty string, leaving the
// step with no key to read.
INSTANTIATE_TEST_SUITE_P(Keys, ShieldsKeysTest,
                         ::testing::Values(ShieldsCase{5, "Y", "Y", 40000},
                                           ShieldsCase{2, "y", "Y", 16000},
                                           ShieldsCase{5, "\r", "N", 0},
                                           ShieldsCase{5, "n", "N", 0}, ShieldsCase{5, "N", "N", 0},
                                           ShieldsCase{5, "x", "N", 0},
                                           ShieldsCase{5, std::string(1, '\0'), "N", 0}));

}  // namespace
