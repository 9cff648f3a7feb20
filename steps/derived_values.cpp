#include "steps/derived_values.h"

#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/furniture.h"
#include "team/catalogues.h"

namespace {

constexpr double ObPerQuality = 15;
constexpr double DbPerQuality = 5;
constexpr double BaseHitPoints = 20;
constexpr std::string_view RerollLine = "(R)e-roll";

// A screen that shows one derived value in its sentence and waits for any key.
struct ResultScreen {
  std::string_view title;
  std::string_view before;  // the sentence up to the value
  std::string_view after;   // what follows the value's print form, then the line ends
};

constexpr ResultScreen ObScreen{"Step 6 : Determine Team's OB", "Team's OB = ", ""};
constexpr ResultScreen DbScreen{"Step 7 : Determine Team's DB", "Team's DB = ", ""};
constexpr ResultScreen TotalCostScreen{"Determine Team's Total Cost", "Team's total cost is ",
                                       " cr."};
// "Monitory" is kept as it always read.
constexpr ResultScreen AmvpScreen{"Step 10 : Determine Team's AMVP Value",
                                  "Team's Adjusted Monitory Victory Point Value = ", "."};

void ShowResult(Console& con, const std::string& mode, const ResultScreen& screen, float value) {
  ShowStepTitle(con, screen.title, mode);
  con.Write(screen.before);
  con.WriteNumber(value);
  con.WriteLine(screen.after);
  con.ReadKey();
}

}  // namespace

void DetermineOffensiveBonus(ProgramState& state, Console& con) {
  Team& team = state.team;
  team.offensiveBonus = Amount(team.troopQuality * ObPerQuality);
  ShowResult(con, state.displayMode, ObScreen, team.offensiveBonus);
}

void DetermineDefensiveBonus(ProgramState& state, Console& con) {
  Team& team = state.team;
  double bonus = team.troopQuality * DbPerQuality + team.armorDbBonus;
  if (team.shieldsAnswer == "Y") bonus += ShieldsDbBonus;
  team.defensiveBonus = Amount(bonus);
  ShowResult(con, state.displayMode, DbScreen, team.defensiveBonus);
}

// Drawn under the Step 7 title bar, which stays on screen.
void RollHitPoints(ProgramState& state, Console& con) {
  // Any key but "R" keeps the roll.
  const std::vector<Choice> offer = {{'R', MenuWords(RerollLine)}, {' ', "Continue"}};
  Team& team = state.team;
  RandomSource& random = state.random;
  do {
    double hitPoints = BaseHitPoints;
    con.ClearWindow();
    // The number of dice is drawn first, then one draw per die.
    const int rolls = random.Below(5) + static_cast<int>(team.troopQuality) + 1;
    for (int roll = 0; roll < rolls; ++roll) hitPoints += random.Below(10) + 1;
    team.hitPoints = Amount(hitPoints);
    con.MoveCursor(5, 1);
    con.Write("Hit points = ");
    con.WriteNumberLine(team.hitPoints);
    con.WriteLine("");
    ShowMenuLine(con, RerollLine, state.displayMode, MenuStyle::Item);
  } while (UpperKey(con.ReadKey(offer)) == "R");
}

void DetermineTotalCost(ProgramState& state, Console& con) {
  Team& team = state.team;
  double total = team.stepCost[1];
  for (int entry = 2; entry <= 4; ++entry) total += team.stepCost[entry];
  total += team.movementCost;
  team.totalCost = Amount(total);
  ShowResult(con, state.displayMode, TotalCostScreen, team.totalCost);
}

void DetermineAmvp(ProgramState& state, Console& con) {
  Team& team = state.team;
  team.amvp = Amount(static_cast<double>(team.troopMultiplier) * team.totalCost);
  ShowResult(con, state.displayMode, AmvpScreen, team.amvp);
}
