// The derived values: OB, DB, the hit-point roll, the total cost and the AMVP.
#include <gtest/gtest.h>

#include <cstdint>

#include "steps/derived_values.h"
#include "steps/force_armor_shields.h"
#include "steps/troop_movement.h"
#include "steps/weapons.h"
#include "unit/steps_harness.h"

namespace {

// ---- OB and DB ----

struct BonusCase {
  // Becomes the suffix of the test's name, so it has to be unique and made of letters and digits.
  std::string name;
  float quality;
  float armorDbBonus;
  // Empty stands for a team that was not asked yet; it counts as no shields.
  std::string shieldsAnswer;
  float ob;
  float db;
};

class BonusTest : public ::testing::TestWithParam<BonusCase> {};

// OB is 15 times the quality. DB is 5 times the quality plus the armor bonus, plus 30 when the
// answer is "Y": quality 10 with bonus 15 and shields gives 50 + 15 + 30 = 95. The values are
// small whole numbers, which a float holds exactly, so plain equality is enough.
TEST_P(BonusTest, ObAndDbFollowQualityArmorAndShields) {
  const BonusCase& c = GetParam();
  StepRun run;
  Team& team = run.state.team;
  team.troopQuality = c.quality;
  team.armorDbBonus = c.armorDbBonus;
  team.shieldsAnswer = c.shieldsAnswer;
  run.Run(DetermineOffensiveBonus, "x");
  run.Run(DetermineDefensiveBonus, "\r");
  EXPECT_EQ(team.offensiveBonus, c.ob);
  EXPECT_EQ(team.defensiveBonus, c.db);
}

INSTANTIATE_TEST_SUITE_P(Teams, BonusTest,
                         ::testing::Values(BonusCase{"GuardLightArmorShields", 10, 15, "Y", 150,
                                                     95},
                                           BonusCase{"RawNoArmorNoShields", 1, 20, "N", 15, 25},
                                           BonusCase{"RawExoskeleton", 1, 0, "N", 15, 5},
                                           BonusCase{"ShieldsNeverAsked", 5, 10, "", 75, 35},
                                           BonusCase{"EliteMeshShields", 8, 5, "Y", 120, 75}),
                         [](const auto& info) { return info.param.name; });

TEST(BonusScreens, ShowTheirValueInPrintForm) {
  StepRun run("C");
  Team& team = run.state.team;
  team.troopQuality = 10;
  team.armorDbBonus = 15;
  team.shieldsAnswer = "Y";
  run.Run(DetermineOffensiveBonus, "x");
  run.Run(DetermineDefensiveBonus, "x");
  // The waits add up over both runs, so index 0 is the OB screen and index 1 the DB screen. The
  // second expectation also shows that the OB line has been replaced.
  ExpectScreen(run.Wait(0), {"", TitleRow("Step 6 : Determine Team's OB"), "", "Team's OB =  150"},
               {"", Colored('3', 80)});
  ExpectScreen(run.Wait(1), {"", TitleRow("Step 7 : Determine Team's DB"), "", "Team's DB =  95"},
               {"", Colored('3', 80)});
}

// ---- Hit points ----

// Hit points worked out by hand from the generator's formula for seeds taken at a time of
// day: the number of dice is floor(u * 5) + quality + 1, then each die is floor(u * 10) + 1.
// At noon (state 5825792) the first draw is 9236419/16777216, so a Guard rolls 2 + 11 = 13
// dice: 6 1 4 1 3 3 1 4 10 2 3 10 7, which with the 20 to start with give 75.
struct HitPointsCase {
  const char* name;
  int hours, minutes, seconds, hundredths;
  float quality;
  // An r in either case rolls again and another key accepts the roll, so there are as many keys as
  // screens.
  std::string keys;
  std::vector<int> shown;  // the hit points on each screen, one screen per roll
};

// A re-roll goes on with the generator's sequence instead of seeding it again, which is why the
// Guard at noon shows 75 and then 96. The order and number of draws are therefore part of what
// these rows pin down.
const HitPointsCase HitPointsCases[] = {
    {"Guard at noon", 12, 0, 0, 0, 10, "\r", {75}},
    {"Guard at noon, re-rolled once", 12, 0, 0, 0, 10, "r\r", {75, 96}},
    {"Guard at noon, upper-case R re-rolls too", 12, 0, 0, 0, 10, "Rx", {75, 96}},
    {"Raw at midnight", 0, 0, 0, 0, 1, "x", {41}},
    {"Elite at the last hundredth of the day", 23, 59, 59, 99, 8, " ", {62}},
    {"Grenadier at 07:30:15.42, re-rolled twice", 7, 30, 15, 42, 5, "rr\r", {62, 70, 65}},
    {"Raw at 18:45:30.50", 18, 45, 30, 50, 1, "\r", {43}},
};

TEST(HitPoints, HandWorkedRollsFromSeedsAtATimeOfDay) {
  for (const HitPointsCase& c : HitPointsCases) {
    SCOPED_TRACE(c.name);
    StepRun run;
    run.state.team.troopQuality = c.quality;
    run.state.random.SeedFromTime(c.hours, c.minutes, c.seconds, c.hundredths);
    run.Run(RollHitPoints, c.keys);
    // Must stop the test on a mismatch, because the loop below indexes the waits by roll.
    ASSERT_EQ(run.waits.size(), c.shown.size());
    for (std::size_t roll = 0; roll < c.shown.size(); ++roll) {
      EXPECT_EQ(RowFrom(run.Wait(roll), 5, 1), "Hit points =  " + std::to_string(c.shown[roll]))
          << "roll " << roll + 1;
    }
    // The last roll stands even when an earlier one was better: 62, 70, 65 leaves 65.
    EXPECT_EQ(run.state.team.hitPoints, c.shown.back());
  }
}

TEST(HitPoints, StayWithinTheDiceRangeForEverySeedTried) {
  for (int quality : {1, 10}) {
    // The fewest dice are quality + 1, each showing 1, and the most are quality + 5, each showing
    // 10, on top of the 20 to start with. That gives 22 to 80 for quality 1 and 31 to 170 for
    // quality 10.
    const int low = 20 + quality + 1;
    const int high = 20 + 10 * (quality + 5);
    // The two start at opposite ends so that the first roll sets both. If every seed gave the same
    // total they would stay equal and the final check would fail.
    int lowest = high;
    int highest = low;
    // Covers the 24-bit range of states with 504 evenly spaced seeds. The step is odd, so the low
    // bits vary from seed to seed as well.
    for (std::uint32_t seed = 0; seed < 16777216u; seed += 33331) {
      StepRun run;
      run.state.team.troopQuality = static_cast<float>(quality);
      run.state.random.state = seed;
      run.Run(RollHitPoints, "\r");
      const int hitPoints = static_cast<int>(run.state.team.hitPoints);
      ASSERT_GE(hitPoints, low) << "seed " << seed;
      ASSERT_LE(hitPoints, high) << "seed " << seed;
      lowest = std::min(lowest, hitPoints);
      highest = std::max(highest, hitPoints);
    }
    EXPECT_LT(lowest, highest) << "quality " << quality << ": every seed rolled the same";
  }
}

TEST(HitPoints, ScreenStandsUnderTheStep7TitleBar) {
  StepRun run("C");
  Team& team = run.state.team;
  team.troopQuality = 1;
  team.armorDbBonus = 20;
  team.shieldsAnswer = "N";
  // The first draw gives 2 + 2 = 4 dice, 6 1 4 1, for 20 + 12 = 32. The re-roll takes the next
  // draw for its count, 1 + 2 = 3 dice, 3 1 4, for 28. The numbers hold only if the DB step run in
  // between draws nothing.
  run.state.random.SeedFromTime(12, 0, 0, 0);
  // This step puts up the title bar that the hit-point screen is expected to keep. Its wait is
  // index 0, so the two rolls are at 1 and 2, and its DB line on row 4 must be gone by then.
  run.Run(DetermineDefensiveBonus, "x");
  run.Run(RollHitPoints, "r\r");
  // At noon a Raw team rolls 32, then 28.
  ExpectScreen(
      run.Wait(2),
      {"", TitleRow("Step 7 : Determine Team's DB"), "", "", "Hit points =  28", "", "(R)e-roll"},
      {"", Colored('3', 80), "", "", "", "", "eee"});
}

// ---- Total cost and AMVP ----

struct TeamCase {
  std::string name;
  // The keys typed at each step. The weapons step takes several, and N closes its list, even after
  // five picks at force level 5.
  std::string force, armor, shields, weapons, troop, movement;
  std::string totalLine;
  std::string amvpLine;
  float total;
  float amvp;
};

class WholeTeamTest : public ::testing::TestWithParam<TeamCase> {};

// The steps share one state and run in game order, since later ones read what earlier ones stored:
// armor and shields are priced by force level, and the AMVP needs the total.
TEST_P(WholeTeamTest, TotalAndAmvpFromTheChoicesMade) {
  const TeamCase& c = GetParam();
  StepRun run;
  run.Run(SelectForceLevel, c.force);
  run.Run(SelectArmor, c.armor);
  run.Run(SelectShields, c.shields);
  run.Run(SelectSpecialWeapons, c.weapons);
  run.Run(SelectTroopType, c.troop);
  run.Run(SelectMovementMode, c.movement);
  run.Run(DetermineTotalCost, "x");
  // A copy, not a reference: the next Run appends to the waits and may move their storage.
  const Grid totalScreen = run.Wait(run.waits.size() - 1);
  run.Run(DetermineAmvp, "x");
  const Grid amvpScreen = run.Wait(run.waits.size() - 1);

  EXPECT_EQ(run.state.team.totalCost, c.total);
  EXPECT_EQ(run.state.team.amvp, c.amvp);
  ExpectScreen(totalScreen, {"", TitleRow("Determine Team's Total Cost"), "", c.totalLine},
               {"", Colored('3', 80)});
  ExpectScreen(amvpScreen, {"", TitleRow("Step 10 : Determine Team's AMVP Value"), "", c.amvpLine},
               {"", Colored('3', 80)});
}

// RoadOfOneTeam adds up as 1500 for force level 2, 300 for armor and 1000 for the weapon, 2800 in
// all, and Elite multiplies that by 15 to give 42000. The other multipliers seen here are 0.1 for
// Raw, 0.5 for Poor and 50 for Guard.
INSTANTIATE_TEST_SUITE_P(
    Teams, WholeTeamTest,
    ::testing::Values(
        TeamCase{"Cheapest", "1", "N", "N", "N", "W", "N", "Team's total cost is  1000  cr.",
                 "Team's Adjusted Monitory Victory Point Value =  100 .", 1000, 100},
        TeamCase{"Largest", "5", "A", "Y", "RVSACN", "G", "G", "Team's total cost is  97000  cr.",
                 "Team's Adjusted Monitory Victory Point Value =  4850000 .", 97000, 4850000},
        TeamCase{"RoadOfOneTeam", "2", "L", "N", "SN", "E", "N", "Team's total cost is  2800  cr.",
                 "Team's Adjusted Monitory Victory Point Value =  42000 .", 2800, 42000},
        TeamCase{"PoorWithHopper", "3", "P", "n", "IN", "p", "h",
                 "Team's total cost is  11000  cr.",
                 "Team's Adjusted Monitory Victory Point Value =  5500 .", 11000, 5500}),
    [](const auto& info) { return info.param.name; });

TEST(TotalCost, CountsEntriesOneToFourAndTheMovementCostOnly) {
  StepRun run;
  Team& team = run.state.team;
  // Entries 1 to 4 make 11800, and the movement cost of 3500 brings the total to 15300. The 777 in
  // every other entry, including entry 0 set below, would show up in the sum if the step read it.
  team.stepCost = {0, 1000, 300, 8000, 2500, 777, 777, 777, 777, 777, 777};
  team.stepCost[0] = 777;
  team.movementCost = 3500;
  team.slotCost = {0, 1000, 1000, 500, 0, 0};  // already counted in entry 4
  run.Run(DetermineTotalCost, "x");
  EXPECT_EQ(team.totalCost, 15300);
}

TEST(Amvp, RawMultiplierRoundsToAWholeNumber) {
  StepRun run;
  Team& team = run.state.team;
  // 0.1f lies slightly above one tenth, so the exact product is about 9700.00014. Floats near 9700
  // are about 0.001 apart, so in single precision it rounds to 9700; a product kept in double
  // would not be whole.
  team.troopMultiplier = 0.1f;
  team.totalCost = 97000;
  run.Run(DetermineAmvp, "x");
  EXPECT_EQ(team.amvp, 9700);
  EXPECT_EQ(RowFrom(run.Wait(0), 4, 1), "Team's Adjusted Monitory Victory Point Value =  9700 .");
}

}  // namespace
