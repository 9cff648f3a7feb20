// Step 5 and the optional movement modes: their screens and the keys each accepts.
#include <gtest/gtest.h>

#include "steps/troop_movement.h"
#include "unit/steps_harness.h"

namespace {

// ---- Step 5 ----

const std::vector<std::string> TroopScreen = {
    "",
    TitleRow("Step 5 : Select Troop Type"),
    "",
    "  There are ten troop types, each having an associated quality",
    "number.  Better troops will make more effective attacks",
    "are much more deadly in melee, and resist the detrimental effects",
    "of morale checks better than poorer quality troops.",
    "  During this step, merely select the troop type of your infantry",
    "team.  The effect of this decision will be felt in later steps as you",
    "determine the team's offensive bonus, hit points, and final",
    "adjusted cost.",
    "",
    "Troop Type        Quality              Troop type to enlist ?",
    "(G)uard             10",
    "(C)ommando           9",
    "(E)lite              8",
    "(S)torm              7",
    "Shoc(k)              6",
    "Grena(d)ier          5",
    "(M)arine             4",
    "(R)egular            3",
    "(P)oor               2",
    "Ra(w)                1",
};

// G is accepted at once, so the step waits for a single key and Wait(0) is the finished menu
// before any answer.
TEST(TroopTypeStep, ColourScreenPutsThePromptBesideTheHeader) {
  StepRun run("C");
  run.Run(SelectTroopType, "G");
  // The colour list pairs with the text row by row, one character per column, and a dot leaves its
  // column in the default colour. Colored('9', 25) covers just the two headings, 10 + 8 + 7
  // columns, so the prompt further along the same row stays default. The eee runs sit on the
  // bracketed hotkeys: in "Shoc(k)" the bracket opens at column 5, hence four dots first.
  ExpectScreen(run.Wait(0), TroopScreen, {"",
                                          Colored('3', 80),
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          Colored('9', 25),
                                          "eee",
                                          "eee",
                                          "eee",
                                          "eee",
                                          "....eee",
                                          ".....eee",
                                          "eee",
                                          "eee",
                                          "eee",
                                          "..eee"});
  // The text of row 13 is 61 characters long, so the cursor stands right after the question mark.
  // It is read once the step has ended, so the accepted G must not have moved it either.
  EXPECT_EQ(run.con.CursorRow(), 13);
  EXPECT_EQ(run.con.CursorColumn(), 62);
}

// The text must match the colour run exactly; the empty colour list means that no row may leave
// the default.
TEST(TroopTypeStep, MonochromeScreenKeepsTheDefaultColour) {
  StepRun run("M");
  run.Run(SelectTroopType, "G");
  ExpectScreen(run.Wait(0), TroopScreen, {});
}

// The last character of keys is the one the step accepts, and whatever precedes it must be
// refused. Quality and multiplier are compared for exact equality, so a fraction is written as a
// single, as in 0.1f.
struct TroopCase {
  std::string keys;
  std::string name;
  float quality;
  float multiplier;
};

class TroopKeysTest : public ::testing::TestWithParam<TroopCase> {};

TEST_P(TroopKeysTest, SetsNameQualityAndMultiplier) {
  const TroopCase& c = GetParam();
  StepRun run;
  run.Run(SelectTroopType, c.keys);
  EXPECT_EQ(run.state.team.troopName, c.name);
  EXPECT_EQ(run.state.team.troopQuality, c.quality);
  EXPECT_EQ(run.state.team.troopMultiplier, c.multiplier);
  // A frame is kept for each key wait, so "xNA1\r k" gives seven, and the six later ones must
  // equal the first.
  for (const Grid& frame : run.waits) EXPECT_EQ(frame, run.Wait(0)) << "a refused key showed";
}

// Three hotkeys are not initials: K, D and W select Shock, Grenadier and Raw. The last case sends
// N, which ends other menus but is no choice here, along with a digit, Enter and a space before
// the k.
INSTANTIATE_TEST_SUITE_P(
    Keys, TroopKeysTest,
    ::testing::Values(TroopCase{"G", "Guard", 10, 50}, TroopCase{"g", "Guard", 10, 50},
                      TroopCase{"c", "Commando", 9, 25}, TroopCase{"E", "Elite", 8, 15},
                      TroopCase{"s", "Storm", 7, 10}, TroopCase{"K", "Shock", 6, 5},
                      TroopCase{"d", "Grenadier", 5, 3}, TroopCase{"m", "Marine", 4, 2},
                      TroopCase{"R", "Regular", 3, 1}, TroopCase{"p", "Poor", 2, 0.5f},
                      TroopCase{"W", "Raw", 1, 0.1f}, TroopCase{"w", "Raw", 1, 0.1f},
                      TroopCase{"xNA1\r k", "Shock", 6, 5}));

// The single nearest to 0.1 lies slightly above it, at about 0.1000000015, while the next one down
// is about 0.099999994. The second check therefore fails if the value was rounded downwards.
TEST(TroopTypeStep, RawMultiplierIsTheSingleNearestOneTenth) {
  StepRun run;
  run.Run(SelectTroopType, "W");
  EXPECT_EQ(run.state.team.troopMultiplier, 0.1f);
  EXPECT_GT(static_cast<double>(run.state.team.troopMultiplier), 0.1);
}

// ---- Movement modes ----

TEST(MovementModeStep, ColourScreenAtForceLevel3) {
  StepRun run("C");
  // The level must be set before the step runs, because the menu prices depend on it: Gravitic
  // shows 10500 here, 3 x 3500, and costs 17500 at level 5.
  run.state.team.forceLevel = 3;
  run.Run(SelectMovementMode, "N");
  ExpectScreen(
      run.Wait(0),
      {"", TitleRow("Optional Infantry Movement Modes"), "",
       "  Infantry team's normally hoof it at 2 MPs per turn.  These following",
       "movement modes can be purchased to augment and increase the infantry", "team's mobility.",
       "", "Mvmt Mode     MP  Cost", "(H)opper       6   4500", "(G)ravitic     8   10500",
       "H(y)drographic 4   3000", "(N)one", "", "Additional movement mode to utilize :"},
      {"", Colored('3', 80), "", "", "", "", "", Colored('9', 22), "eee", "eee", ".eee", "eee"});
}

struct MovementCase {
  float level;
  std::string keys;
  std::string name;
  float cost;
};

class MovementKeysTest : public ::testing::TestWithParam<MovementCase> {};

TEST_P(MovementKeysTest, ChargesThePriceTheMenuShowed) {
  const MovementCase& c = GetParam();
  StepRun run;
  run.state.team.forceLevel = c.level;
  // A stale choice is planted so that N has something to clear: its cases expect an empty name and
  // a cost of 0, which a step that merely returned would not leave.
  run.state.team.movementName = "Gravitic";  // from an earlier pass
  run.state.team.movementCost = 17500;
  run.Run(SelectMovementMode, c.keys);
  EXPECT_EQ(run.state.team.movementName, c.name);
  EXPECT_EQ(run.state.team.movementCost, c.cost);
  for (const Grid& frame : run.waits) EXPECT_EQ(frame, run.Wait(0)) << "a refused key showed";
}

// Hydrographic is tried at two levels to show the price scaling, 1000 at level 1 and 4000 at level
// 4. Refused keys come first in "xy" and "1\r n".
INSTANTIATE_TEST_SUITE_P(Keys, MovementKeysTest,
                         ::testing::Values(MovementCase{3, "H", "Hoppper", 4500},
                                           MovementCase{3, "h", "Hoppper", 4500},
                                           MovementCase{5, "g", "Gravitic", 17500},
                                           MovementCase{1, "Y", "Hydrographic", 1000},
                                           MovementCase{4, "xy", "Hydrographic", 4000},
                                           MovementCase{5, "N", "", 0},
                                           MovementCase{2, "1\r n", "", 0}));

}  // namespace
