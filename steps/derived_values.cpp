/*
 * Works out the figures that follow from the earlier choices, rounds each to single precision in
 * the team record, shows it and waits for a key. Both bonuses and the hit-point roll read the
 * troop quality, and the defensive bonus also reads the armor bonus and the shields answer, so
 * those choices must be made first. The AMVP multiplies the stored total cost, so the total has to
 * be determined before it. Only the hit points depend on chance.
 */
#include "steps/derived_values.h"

#include <string>

#include "console/console.h"
#include "console/furniture.h"
#include "team/catalogues.h"

namespace {

constexpr double ObPerQuality = 15;
constexpr double DbPerQuality = 5;
constexpr double BaseHitPoints = 20;

}  // namespace

void DetermineOffensiveBonus(ProgramState& state, Console& con) {
  Team& team = state.team;
  ShowStepTitle(con, "Step 6 : Determine Team's OB", state.displayMode);
  team.offensiveBonus = Amount(team.troopQuality * ObPerQuality);
  con.Write("Team's OB = ");
  con.WriteNumberLine(team.offensiveBonus);
  con.ReadKey();
}

void DetermineDefensiveBonus(ProgramState& state, Console& con) {
  Team& team = state.team;
  ShowStepTitle(con, "Step 7 : Determine Team's DB", state.displayMode);
  double bonus = team.troopQuality * DbPerQuality + team.armorDbBonus;
  // A Storm team (quality 7) in PPA armor has 7 * 5 + 10 = 45, or 75 with shields.
  if (team.shieldsAnswer == "Y") bonus += ShieldsDbBonus;
  team.defensiveBonus = Amount(bonus);
  con.Write("Team's DB = ");
  con.WriteNumberLine(team.defensiveBonus);
  con.ReadKey();
}

// Drawn under the Step 7 title bar, which stays on screen.
void RollHitPoints(ProgramState& state, Console& con) {
  Team& team = state.team;
  RandomSource& random = state.random;
  do {
    // Each pass starts again from the base, so a re-roll replaces the earlier result instead of
    // adding to it.
    double hitPoints = BaseHitPoints;
    con.ClearWindow();
    // The number of dice is drawn first, then one draw per die.
    const int rolls = random.Below(5) + static_cast<int>(team.troopQuality) + 1;
    // Below(10) gives 0 to 9, hence the + 1. Quality 4 rolls 5 to 9 dice and so ends between 25
    // and 110.
    for (int roll = 0; roll < rolls; ++roll) hitPoints += random.Below(10) + 1;
    team.hitPoints = Amount(hitPoints);
    con.MoveCursor(5, 1);
    con.Write("Hit points = ");
    con.WriteNumberLine(team.hitPoints);
    con.WriteLine("");
    ShowMenuLine(con, "(R)e-roll", state.displayMode, MenuStyle::Item);
  } while (UpperKey(con.ReadKey()) == "R");
}

void DetermineTotalCost(ProgramState& state, Console& con) {
  Team& team = state.team;
  ShowStepTitle(con, "Determine Team's Total Cost", state.displayMode);
  double total = team.stepCost[1];
  // Movement is priced outside this table, so it is added separately below.
  for (int entry = 2; entry <= 4; ++entry) total += team.stepCost[entry];
  total += team.movementCost;
  team.totalCost = Amount(total);
  con.Write("Team's total cost is ");
  con.WriteNumber(team.totalCost);
  con.WriteLine(" cr.");
  con.ReadKey();
}

void DetermineAmvp(ProgramState& state, Console& con) {
  Team& team = state.team;
  ShowStepTitle(con, "Step 10 : Determine Team's AMVP Value", state.displayMode);
  // Widened first, so the product is formed in double and rounded once.
  team.amvp = Amount(static_cast<double>(team.troopMultiplier) * team.totalCost);
  con.Write("Team's Adjusted Monitory Victory Point Value = ");  // "Monitory" is kept as it read
  con.WriteNumber(team.amvp);
  con.WriteLine(".");
  con.ReadKey();
}
