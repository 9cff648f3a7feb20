// The derived values: OB, DB, the hit-point roll, the total cost and the AMVP.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "steps/derived_values.h"
#include "steps/force_armor_shields.h"
#include "steps/weapons.h"
#include "steps/troop_movement.h"
#include "steps_harness.h"

namespace {

// ---- OB and DB ----

struct BonusCase {
  std::string name;
  float quality;
  float armorDbBonus;
  std::string shieldsAnswer;
  float ob;
  float db;
};

class BonusTest : public ::testing::TestWithParam<BonusCase> {};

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
  ExpectScreen(run.Wait(0), {"", TitleRow("Step 6 : Determine Team's OB"), "", "Team's OB =  150"},
               {"", Colored('3', 80)});
  ExpectScreen(run.Wait(1), {"", TitleRow("Step 7 : Determine Team's DB"), "", "Team's DB =  95"},
               {"", Colored('3', 80)});
}

// ---- Hit points ----

// The 24-bit generator, written out here so the test does not lean on the program's own.
struct Generator {
  std::uint32_t state;
  double Next() {
    state = static_cast<std::uint32_t>((state * 16598013ull + 12820163ull) % 16777216ull);
    return state / 16777216.0;
  }
  int Die(int sides) { return static_cast<int>(std::floor(Next() * sides)); }
  // The number of dice first, then one draw per die.
  int HitPoints(int quality) {
    int hitPoints = 20;
    const int rolls = Die(5) + quality + 1;
    for (int i = 0; i < rolls; ++i) hitPoints += Die(10) + 1;
    return hitPoints;
  }
};

constexpr std::uint32_t NoonSeed = 5825792;  // the state after seeding at 12:00:00.00

TEST(HitPointsGenerator, NoonSeedGivesTheKnownFirstDraw) {
  Generator g{NoonSeed};
  EXPECT_EQ(g.Die(5), 2);
  EXPECT_EQ(g.state, 9236419u);
}

struct RerollCase {
  std::string keys;
  int rolls;
};

class HitPointsTest : public ::testing::TestWithParam<RerollCase> {};

TEST_P(HitPointsTest, EachRollUsesTheNextDrawsAndOnlyRRollsAgain) {
  const RerollCase& c = GetParam();
  StepRun run;
  run.state.team.troopQuality = 10;
  run.state.random.state = NoonSeed;
  run.Run(RollHitPoints, c.keys);

  Generator g{NoonSeed};
  ASSERT_EQ(run.waits.size(), static_cast<std::size_t>(c.rolls));
  int expected = 0;
  for (int roll = 0; roll < c.rolls; ++roll) {
    expected = g.HitPoints(10);
    EXPECT_EQ(RowFrom(run.Wait(roll), 5, 1), "Hit points =  " + std::to_string(expected))
        << "roll " << roll + 1;
  }
  EXPECT_EQ(run.state.team.hitPoints, expected);
  EXPECT_EQ(run.state.random.state, g.state) << "the roll drew a different number of values";
}

INSTANTIATE_TEST_SUITE_P(Keys, HitPointsTest,
                         ::testing::Values(RerollCase{"\r", 1}, RerollCase{"x", 1},
                                           RerollCase{"r\r", 2}, RerollCase{"R\r", 2},
                                           RerollCase{"rRr ", 4}));

TEST(HitPoints, StayWithinTheDiceRangeForEverySeedTried) {
  for (int quality : {1, 10}) {
    const int low = 20 + quality + 1;
    const int high = 20 + 10 * (quality + 5);
    int lowest = high;
    int highest = low;
    for (std::uint32_t seed = 0; seed < 16777216u; seed += 33331) {
      StepRun run;
      run.state.team.troopQuality = static_cast<float>(quality);
      run.state.random.state = seed;
      run.Run(RollHitPoints, "\r");
      const int hitPoints = static_cast<int>(run.state.team.hitPoints);
      ASSERT_GE(hitPoints, low) << "seed " << seed;
      ASSERT_LE(hitPoints, high) << "seed " << seed;
      EXPECT_EQ(hitPoints, Generator{seed}.HitPoints(quality)) << "seed " << seed;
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
  run.state.random.state = NoonSeed;
  run.Run(DetermineDefensiveBonus, "x");
  run.Run(RollHitPoints, "r\r");
  Generator g{NoonSeed};
  g.HitPoints(1);
  const int second = g.HitPoints(1);
  ExpectScreen(run.Wait(2),
               {"", TitleRow("Step 7 : Determine Team's DB"), "", "",
                "Hit points =  " + std::to_string(second), "", "(R)e-roll"},
               {"", Colored('3', 80), "", "", "", "", "eee"});
}

// ---- Total cost and AMVP ----

struct TeamCase {
  std::string name;
  std::string force, armor, shields, weapons, troop, movement;
  std::string totalLine;
  std::string amvpLine;
  float total;
  float amvp;
};

class WholeTeamTest : public ::testing::TestWithParam<TeamCase> {};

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
  team.troopMultiplier = 0.1f;
  team.totalCost = 97000;
  run.Run(DetermineAmvp, "x");
  EXPECT_EQ(team.amvp, 9700);
  EXPECT_EQ(RowFrom(run.Wait(0), 4, 1), "Team's Adjusted Monitory Victory Point Value =  9700 .");
}

}  // namespace
