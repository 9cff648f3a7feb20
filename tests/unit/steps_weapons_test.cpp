// Step 4: the special-weapons menu, its stars and running cost, and toggling picks in the
// counting slots.
#include <gtest/gtest.h>

#include <array>

#include "steps/weapons.h"
#include "unit/steps_harness.h"

namespace {

using Slots = std::array<int, 5>;  // weapon numbers in slots 1-5

// Indexed by weapon number, which follows the menu order from 1 for S to 8 for R. Entry 0 prices
// an empty slot at nothing, so sums and comparisons need no special case.
constexpr std::array<float, 9> Price = {0, 1000, 1000, 1000, 1000, 1000, 500, 1500, 2000};

// The team's arrays count slots from 1 and Slots counts from 0, hence the shift: {1, 7, 0, 0, 0}
// puts 7 in slot 2 with a cost of 1500. Costs are filled in along with the weapons so that the
// step starts from a consistent team. Weapon numbers must be 0 to 8, the range of Price.
void Hold(Team& team, float level, const Slots& slots) {
  team.forceLevel = level;
  for (int i = 1; i <= 5; ++i) {
    team.weaponSlots[i] = static_cast<float>(slots[i - 1]);
    team.slotCost[i] = Price[slots[i - 1]];
  }
}

Slots Held(const Team& team) {
  Slots slots{};
  for (int i = 1; i <= 5; ++i) slots[i - 1] = static_cast<int>(team.weaponSlots[i]);
  return slots;
}

// Checks all five slots, including those above the force level, so a weapon dropped or replaced
// without its cost being updated shows up here.
void ExpectSlotCostsMatch(const Team& team) {
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(team.slotCost[i], Price[static_cast<int>(team.weaponSlots[i])]) << "slot " << i;
  }
}

// The hotkeys of the starred menu lines, in menu order: what the user sees marked.
std::string Starred(const Grid& frame) {
  // Letter w - 1 belongs to weapon w, whose menu line is on screen row w + 9. V is weapon 7, so
  // its star is looked for on row 16, column 25, which is frame[15][24].
  constexpr char Keys[] = "SACKTIVR";
  std::string starred;
  for (int w = 1; w <= 8; ++w) {
    const Cell& cell = frame[w + 9 - 1][25 - 1];
    if (cell.ch == '*') {
      starred += Keys[w - 1];
    } else {
      // Only a star or a blank may stand in the mark column; any other character fails the test
      // instead of passing for unstarred.
      EXPECT_EQ(cell.ch, ' ') << "row " << w + 9;
    }
  }
  return starred;
}

// The figure shares row 13 with the MAS(K)s line and its label begins at column 40.
std::string CostShown(const Grid& frame) {
  return RowFrom(frame, 13, 40);
}

// ---- Screens ----

const std::vector<std::string> MenuText = {
    "",
    TitleRow("Step 4 : Select Special Weapons/Capabilities"),
    "",
    "  The number of special weapons/capabilities purchased for",
    "your team may not exceed the team's force #.  Their purchase is",
    "at the designer's discretion.  An infantry team can have either",
    "I-mines or V-mines, not both.",
    "",
    "Selection      Cost",
    "(S)CDPs        1.0k     *",
    "(A)AIMs        1.0k",
    "(C)HEMs        1.0k",
    "MAS(K)s        1.0k                    Step 4 Cost : 2500",
    "MOR(T)s        1.0k",
    "(I)-Mine       0.5k",
    "(V)-Mine       1.5k     *",
    "(R)EAD         2.0k",
    "(N)one",
};

TEST(SpecialWeaponsStep, ColourScreenStarsPicksInRed) {
  StepRun run("C");
  Hold(run.state.team, 3, {1, 7, 0, 0, 0});
  run.Run(SelectSpecialWeapons, "N");
  // Weapons 1 and 7 star the S and V lines and cost 1000 + 1500 = 2500. In their colour rows three
  // e columns and 21 dots put the 4 at column 25, under the star.
  ExpectScreen(run.Wait(0), MenuText,
               {"", Colored('3', 80), "", "", "", "", "", "", Colored('9', 19),
                Colored('e', 3, ".....................4"), "eee", "eee", "...eee", "...eee", "eee",
                Colored('e', 3, ".....................4"), "eee", "eee"});
}

TEST(SpecialWeaponsStep, MonochromeScreenNeverChangesColour) {
  StepRun run("M");
  Hold(run.state.team, 3, {1, 7, 0, 0, 0});
  run.Run(SelectSpecialWeapons, "SSN");
  ExpectScreen(run.Wait(0), MenuText, {});
  // The first S removes the star and the second restores it, so the first and last waits match the
  // full menu. In between the star and the figure differ, so only the colours are compared.
  EXPECT_EQ(ColorRows(run.Wait(1)), Rows25({})) << "the star comes off in the default colour";
  ExpectScreen(run.Wait(2), MenuText, {});
}

// ---- Toggling ----

struct Shown {
  // The letters stand in menu order, not in the order picked: after R and V the expected string is
  // "VR".
  std::string starred;
  std::string cost;
};

// There is one expected screen per key, the final N included, because each is taken before its key
// is read. Entry 0 is thus the screen on entry, and entry i shows the effect of the first i keys.
struct ToggleCase {
  std::string name;
  float level;
  Slots before;
  std::string keys;          // the final "N" ends the step
  std::vector<Shown> waits;  // what the screen shows at each key wait
  Slots after;
  float cost;
};

class ToggleTest : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(ToggleTest, StarsCostAndSlotsFollowTheKeys) {
  const ToggleCase& c = GetParam();
  StepRun run;
  Hold(run.state.team, c.level, c.before);
  run.Run(SelectSpecialWeapons, c.keys);
  // A fatal check, since the loop below indexes both lists by the same number.
  ASSERT_EQ(run.waits.size(), c.waits.size());
  for (std::size_t i = 0; i < c.waits.size(); ++i) {
    EXPECT_EQ(Starred(run.Wait(i)), c.waits[i].starred) << "at key wait " << i;
    // The whole text must match, so when the cost falls from 1000 to 0 the old digits have to be
    // gone.
    EXPECT_EQ(CostShown(run.Wait(i)), "Step 4 Cost : " + c.waits[i].cost) << "at key wait " << i;
  }
  EXPECT_EQ(Held(run.state.team), c.after);
  EXPECT_EQ(run.state.team.stepCost[4], c.cost);
  ExpectSlotCostsMatch(run.state.team);
}

// Only slots 1 up to the force level count. A pick takes the lowest free one: after S, A, C and S
// again, R lands in slot 1, giving {8, 2, 3}. With those slots full a new pick is refused, and
// slots above the level are kept but ignored. On entry, before the first key, a counting slot that
// repeats a lower one, or holds the other mine, is emptied: {5, 0, 0, 3, 3} becomes {5, 0, 0, 3,
// 0}. LargestFigure is 2000 + 1500 + 3 x 1000, as the mines exclude each other.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ToggleTest,
    ::testing::Values(
        ToggleCase{"ForceOneHasOneSlot",
                   1,
                   {0, 0, 0, 0, 0},
                   "SASAN",
                   {{"", "0"}, {"S", "1000"}, {"S", "1000"}, {"", "0"}, {"A", "1000"}},
                   {2, 0, 0, 0, 0},
                   1000},
        ToggleCase{"LowerCaseKeysToggleToo",
                   2,
                   {0, 0, 0, 0, 0},
                   "rkrn",
                   {{"", "0"}, {"R", "2000"}, {"KR", "3000"}, {"K", "1000"}},
                   {0, 4, 0, 0, 0},
                   1000},
        ToggleCase{"MinesExcludeEachOther",
                   3,
                   {0, 0, 0, 0, 0},
                   "IVIVN",
                   {{"", "0"}, {"I", "500"}, {"I", "500"}, {"", "0"}, {"V", "1500"}},
                   {7, 0, 0, 0, 0},
                   1500},
        ToggleCase{"RemovedFirstSlotIsRefilledFirst",
                   3,
                   {0, 0, 0, 0, 0},
                   "SACSRN",
                   {{"", "0"},
                    {"S", "1000"},
                    {"SA", "2000"},
                    {"SAC", "3000"},
                    {"AC", "2000"},
                    {"ACR", "4000"}},
                   {8, 2, 3, 0, 0},
                   4000},
        ToggleCase{"ReEntryShowsPicksBeforeTheFirstKey",
                   3,
                   {6, 0, 1, 0, 0},
                   "N",
                   {{"SI", "1500"}},
                   {6, 0, 1, 0, 0},
                   1500},
        ToggleCase{"FreeSlotBelowAPickIsFilled",
                   3,
                   {6, 0, 1, 0, 0},
                   "TN",
                   {{"SI", "1500"}, {"STI", "2500"}},
                   {6, 5, 1, 0, 0},
                   2500},
        ToggleCase{"PicksAboveALoweredLevelAreNeitherStarredNorCosted",
                   2,
                   {1, 2, 3, 8, 0},
                   "CRN",
                   {{"SA", "2000"}, {"SA", "2000"}, {"SA", "2000"}},
                   {1, 2, 3, 8, 0},
                   2000},
        ToggleCase{"KeptPickAboveTheLevelIsNotCheckedAgainstLowerSlots",
                   3,
                   {1, 0, 0, 1, 6},
                   "VN",
                   {{"S", "1000"}, {"SV", "2500"}},
                   {1, 7, 0, 1, 6},
                   2500},
        ToggleCase{"ReturningRepeatIsDropped",
                   5,
                   {1, 2, 0, 1, 0},
                   "N",
                   {{"SA", "2000"}},
                   {1, 2, 0, 0, 0},
                   2000},
        ToggleCase{"ReturningOtherMineIsDropped",
                   5,
                   {6, 0, 0, 7, 0},
                   "N",
                   {{"I", "500"}},
                   {6, 0, 0, 0, 0},
                   500},
        ToggleCase{"ReturningIMineIsDroppedUnderAVMine",
                   4,
                   {0, 7, 3, 6, 0},
                   "N",
                   {{"CV", "2500"}},
                   {0, 7, 3, 0, 0},
                   2500},
        ToggleCase{"OnlyTheHigherOfTwoReturningRepeatsIsDropped",
                   5,
                   {5, 0, 0, 3, 3},
                   "N",
                   {{"CT", "2000"}},
                   {5, 0, 0, 3, 0},
                   2000},
        ToggleCase{"AfterADropTheWeaponTogglesOffWithOnePress",
                   5,
                   {1, 0, 0, 1, 0},
                   "SSN",
                   {{"S", "1000"}, {"", "0"}, {"S", "1000"}},
                   {1, 0, 0, 0, 0},
                   1000},
        ToggleCase{"LargestFigure",
                   5,
                   {0, 0, 0, 0, 0},
                   "RVSACN",
                   {{"", "0"},
                    {"R", "2000"},
                    {"VR", "3500"},
                    {"SVR", "4500"},
                    {"SAVR", "5500"},
                    {"SACVR", "6500"}},
                   {8, 7, 1, 2, 3},
                   6500}),
    [](const auto& info) { return info.param.name; });

TEST(SpecialWeaponsStep, FigureStartsAtColumn53WithItsSignSpace) {
  StepRun run;
  Hold(run.state.team, 5, {8, 7, 1, 2, 0});
  // C fills the fifth slot and raises the cost from 5500 to 6500, so the figure examined is one
  // redrawn after a key.
  run.Run(SelectSpecialWeapons, "CN");
  const Grid& shown = run.Wait(1);
  EXPECT_EQ(RowFrom(shown, 13, 40), "Step 4 Cost : 6500");
  // The grid counts from 0, so [12][52] is row 13, column 53. The label with its colon takes
  // columns 40 to 52, and the digits begin at 54.
  EXPECT_EQ(shown[12][52].ch, ' ') << "column 53 holds the sign space";
  EXPECT_EQ(shown[12][53].ch, '6');
  EXPECT_EQ(run.con.CursorRow(), 14);
}

TEST(SpecialWeaponsStep, OtherKeysNeitherChangeNorRedraw) {
  StepRun run;
  Hold(run.state.team, 2, {1, 0, 0, 0, 0});
  // The explicit length keeps the zero byte and the N after it; built from the bare literal, the
  // string would stop before the N that ends the step.
  run.Run(SelectSpecialWeapons, std::string("xB\r9 \0N", 7));
  for (std::size_t i = 1; i < run.waits.size(); ++i) {
    EXPECT_EQ(run.Wait(i), run.Wait(0)) << "after key " << i;
    // Equal frames alone would not reveal a repaint of the same content, so the count of presents
    // must stand still too.
    EXPECT_EQ(run.presents[i], run.presents[0]) << "key " << i << " redrew something";
  }
  EXPECT_EQ(Held(run.state.team), (Slots{1, 0, 0, 0, 0}));
}

// The gap in slot 2 is not closed up, and weapon 4 in slot 4 stays although level 3 does not count
// it. The cost is therefore 1000 + 2000, without the third weapon.
TEST(SpecialWeaponsStep, NoneEndsTheStepWithoutTouchingTheSlots) {
  StepRun run;
  Hold(run.state.team, 3, {2, 0, 8, 4, 0});
  run.Run(SelectSpecialWeapons, "n");
  EXPECT_EQ(Held(run.state.team), (Slots{2, 0, 8, 4, 0}));
  EXPECT_EQ(run.state.team.stepCost[4], 3000);
}

}  // namespace
