/*
 * Asks for the force level, armor and shields, and stores each answer with its cost in the shared
 * ProgramState. The costs go to stepCost[1] to stepCost[3], which DetermineTotalCost later adds
 * up. SelectForceLevel has to run first, because the other two multiply their prices by
 * team.forceLevel; after a new force level those prices stay as they were until both steps run
 * again.
 */
#include "steps/force_armor_shields.h"

#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/furniture.h"
#include "console/number_text.h"
#include "team/catalogues.h"

namespace {

constexpr std::string_view ForceIntro[] = {
    "  Your infantry team's force level is an abstraction of the",
    "team's weaponry.  The higher the force level, the more damage",
    "the team can inflict and the greater their weapon's range.",
    "",
};

constexpr std::string_view ArmorIntro[] = {
    "  The armor your team wears will determine how easily its",
    "members are wounded on the battlefield.",
    "",
};

// The 30 is plain text here; DetermineDefensiveBonus adds ShieldsDbBonus, so the two have to be
// changed together.
constexpr std::string_view ShieldsIntro[] = {
    "  Personal energy shields are portable defense mechanisms",
    "which, if purchased (and they need not be), will add 30 to the",
    "team's defensive bonus.",
    "",
};

// A force level is offered by its digit and what its weapons are: "3 RPG Launchers and ...".
std::vector<Choice> ForceChoices() {
  std::vector<Choice> choices;
  for (const ForceRow& row : ForceTable) {
    // The key becomes a one-character string first, since adding a char to a literal would move a
    // pointer instead of joining text.
    choices.push_back({row.key, std::string(1, row.key) + " " + std::string(row.name)});
  }
  return choices;
}

}  // namespace

// ---- Step 1: force level ----

void SelectForceLevel(ProgramState& state, Console& con) {
  const std::string& mode = state.displayMode;
  ShowMenuScreen(con, "Step 1 : Select Force Level", ForceIntro, "Force #   Cost    Description",
                 mode);
  for (const ForceRow& row : ForceTable) con.WriteLine(row.menuLine);
  con.WriteLine("");
  con.Write("Desired force level :");

  // Every key, refused or not, ends a line, so refusals scroll up under the title bar.
  const ForceRow& chosen =
      ReadMenuChoice(con, ForceTable, ForceChoices(), [&con] { con.WriteLine(""); });

  Team& team = state.team;
  team.forceLevel = Amount(chosen.level);
  team.stepCost[1] = Amount(chosen.cost);
}

// ---- Step 2: armor ----

void SelectArmor(ProgramState& state, Console& con) {
  const std::string& mode = state.displayMode;
  Team& team = state.team;
  ShowMenuScreen(con, "Step 2 : Select Armor", ArmorIntro, "Armor Selected          Cost", mode);
  for (const ArmorRow& row : ArmorTable) {
    // The same product is charged once the armor is chosen, so both must change together: 50 per
    // level at force level 3 shows and costs 150.
    const float price = Amount(row.costPerLevel * team.forceLevel);
    ShowMenuLine(con, std::string(row.label) + NumberText(price), mode, MenuStyle::Item);
  }
  con.WriteLine("");
  con.Write("Desired Armor : ");

  const ArmorRow& chosen =
      ReadMenuChoice(con, ArmorTable, MenuChoices(ArmorTable, &ArmorRow::label));

  team.armorCode = std::string(chosen.code);
  // Unlike the cost, the bonus does not grow with the force level.
  team.armorDbBonus = Amount(chosen.dbBonus);
  team.stepCost[2] = Amount(chosen.costPerLevel * team.forceLevel);
}

// ---- Step 3: personal energy shields ----

void SelectShields(ProgramState& state, Console& con) {
  Team& team = state.team;
  ShowStepTitle(con, "Step 3 : Select Personal Energy Shields", state.displayMode);
  WriteLines(con, ShieldsIntro);
  const float price = Amount(ShieldsCostPerLevel * team.forceLevel);
  con.Write("Energy shields cost for this team = ");
  con.WriteNumberLine(price);
  con.WriteLine("");
  con.Write("Do you wish to purchase shields (y/N) ?");

  const bool bought = AnsweredYes(con);
  team.shieldsAnswer = bought ? "Y" : "N";
  // A refusal writes 0, which clears the price left by an earlier pass that bought shields.
  team.stepCost[3] = bought ? price : 0;
}
