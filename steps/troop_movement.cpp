/*
 * Asks for the troop type and the movement mode and copies what later steps need from the chosen
 * table row into the team. The troop type sets no cost here: its quality feeds the OB, DB and hit
 * points, and its multiplier the AMVP. The movement price depends on team.forceLevel, so the force
 * level must already be set.
 */
#include "steps/troop_movement.h"

#include <string>
#include <string_view>

#include "console/console.h"
#include "console/furniture.h"
#include "console/number_text.h"
#include "team/catalogues.h"

namespace {

// The prompt's row is fixed, so adding or removing a line here moves the menu header away from it.
// The "ten" has to match TroopTable.
constexpr std::string_view TroopIntro[] = {
    "  There are ten troop types, each having an associated quality",
    "number.  Better troops will make more effective attacks",
    "are much more deadly in melee, and resist the detrimental effects",
    "of morale checks better than poorer quality troops.",
    "  During this step, merely select the troop type of your infantry",
    "team.  The effect of this decision will be felt in later steps as you",
    "determine the team's offensive bonus, hit points, and final",
    "adjusted cost.",
    "",
};

constexpr std::string_view MovementIntro[] = {
    "  Infantry team's normally hoof it at 2 MPs per turn.  These following",
    "movement modes can be purchased to augment and increase the infantry",
    "team's mobility.",
    "",
};

// The prompt stands beside the menu header.
constexpr int TroopPromptRow = 13;
constexpr int TroopPromptColumn = 40;

}  // namespace

void SelectTroopType(ProgramState& state, Console& con) {
  const std::string& mode = state.displayMode;
  ShowMenuScreen(con, "Step 5 : Select Troop Type", TroopIntro, "Troop Type        Quality", mode);
  for (const TroopRow& row : TroopTable) ShowMenuLine(con, row.menuLine, mode, MenuStyle::Item);
  // The cursor moves only after the rows are drawn; any written later would start from the
  // prompt's place.
  con.MoveCursor(TroopPromptRow, TroopPromptColumn);
  con.Write("Troop type to enlist ?");

  const TroopRow& chosen =
      ReadMenuChoice(con, TroopTable, MenuChoices(TroopTable, &TroopRow::menuLine));

  Team& team = state.team;
  team.troopMultiplier = chosen.multiplier;
  team.troopName = std::string(chosen.name);
  // A quality of 4, say, gives an OB of 60 and a DB of 20 before armor and shields.
  team.troopQuality = Amount(chosen.quality);
}

void SelectMovementMode(ProgramState& state, Console& con) {
  const std::string& mode = state.displayMode;
  Team& team = state.team;
  ShowMenuScreen(con, "Optional Infantry Movement Modes", MovementIntro, "Mvmt Mode     MP  Cost",
                 mode);
  for (const MovementRow& row : MovementTable) {
    std::string line(row.label);
    // A mode with a movement allowance has a price; "(N)one" has neither.
    if (row.mp > 0) line += NumberText(Amount(row.costPerLevel * team.forceLevel));
    ShowMenuLine(con, line, mode, MenuStyle::Item);
  }
  con.WriteLine("");
  con.Write("Additional movement mode to utilize :");

  const MovementRow& chosen =
      ReadMenuChoice(con, MovementTable, MenuChoices(MovementTable, &MovementRow::label));

  // Kept apart from stepCost and added separately to the total. The mp test is not repeated, so a
  // mode shown without a price needs a costPerLevel of 0.
  team.movementCost = Amount(chosen.costPerLevel * team.forceLevel);
  team.movementName = std::string(chosen.name);
}
