#include "steps/weapons.h"

#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/furniture.h"
#include "team/catalogues.h"

namespace {

constexpr std::string_view WeaponsIntro[] = {
    "  The number of special weapons/capabilities purchased for",
    "your team may not exceed the team's force #.  Their purchase is",
    "at the designer's discretion.  An infantry team can have either",
    "I-mines or V-mines, not both.",
    "",
};

constexpr char EndKey = 'N';
constexpr std::string_view EndLine = "(N)one";
constexpr int StarColumn = 25;
constexpr int CostRow = 13;
constexpr int CostLabelColumn = 40;
constexpr int CostFigureColumn = 52;

// Weapon w has its menu line on screen row w + 9.
int MenuRow(int weapon) {
  return weapon + 9;
}

int WeaponIn(const Team& team, int slot) {
  return static_cast<int>(team.weaponSlots[slot]);
}

// The mine that excludes `weapon`, or 0 when it is not a mine.
int OtherMine(int weapon) {
  if (weapon == IMine) return VMine;
  if (weapon == VMine) return IMine;
  return 0;
}

void EmptySlot(Team& team, int slot) {
  team.weaponSlots[slot] = 0;
  team.slotCost[slot] = 0;
}

// Picks kept above a lowered force level count again once it is raised, but only if they
// break no rule: a returning pick that repeats a weapon held in a lower counting slot, or
// that is the other mine of a mine held there, is dropped, so no weapon is carried or
// charged twice and the two mines never meet.
void DropReturningRepeats(Team& team) {
  const int slots = CountingSlots(team);
  for (int i = 2; i <= slots; ++i) {
    const int weapon = WeaponIn(team, i);
    if (weapon == 0) continue;
    for (int lower = 1; lower < i; ++lower) {
      const int held = WeaponIn(team, lower);
      if (held != 0 && (held == weapon || held == OtherMine(weapon))) {
        EmptySlot(team, i);
        break;
      }
    }
  }
}

void Redraw(ProgramState& state, Console& con) {
  Team& team = state.team;
  const bool colour = IsColour(state.displayMode);
  double cost = 0;
  for (int i = 1; i <= CountingSlots(team); ++i) {
    cost += team.slotCost[i];
    const int weapon = WeaponIn(team, i);
    if (weapon > 0) {
      con.MoveCursor(MenuRow(weapon), StarColumn);
      if (colour) con.SetColor(4);
      con.WriteLine("*");
      if (colour) con.SetColor(7, 0);
    }
  }
  team.stepCost[4] = Amount(cost);
  con.MoveCursor(CostRow, CostFigureColumn);
  con.WriteLine("       ");
  con.MoveCursor(CostRow, CostLabelColumn);
  con.Write("Step 4 Cost :");
  con.WriteNumberLine(team.stepCost[4]);
}

// Whether the weapon's key would change the picks now: it removes a weapon carried, or adds one
// for which a slot is free and whose other mine is not carried.
bool Changes(const Team& team, int weapon) {
  const int slots = CountingSlots(team);
  bool otherMineCarried = false;
  bool slotFree = false;
  for (int i = 1; i <= slots; ++i) {
    const int held = WeaponIn(team, i);
    if (held == weapon) return true;
    otherMineCarried = otherMineCarried || (held != 0 && held == OtherMine(weapon));
    slotFree = slotFree || held == 0;
  }
  return slotFree && !otherMineCarried;
}

// The weapons' keys, those that would change nothing now offered as refused, and "(N)one".
std::vector<Choice> WeaponChoices(const Team& team) {
  std::vector<Choice> choices;
  for (const SpecialWeaponRow& row : SpecialWeaponTable) {
    choices.push_back({row.key, MenuWords(row.menuLine), Changes(team, row.number)});
  }
  choices.push_back({EndKey, MenuWords(EndLine)});
  return choices;
}

// Removes the weapon from every counting slot that holds it, or else adds it to the lowest
// empty one, unless its other mine is carried or no slot is free.
void Toggle(ProgramState& state, Console& con, int weapon) {
  Team& team = state.team;
  const int slots = CountingSlots(team);
  bool found = false;
  for (int i = 1; i <= slots; ++i) {
    if (WeaponIn(team, i) == weapon) {
      found = true;
      con.MoveCursor(MenuRow(weapon), StarColumn);
      EmptySlot(team, i);
      con.WriteLine(" ");
    }
  }
  const int otherMine = OtherMine(weapon);
  for (int i = 1; i <= slots && otherMine != 0; ++i) {
    if (WeaponIn(team, i) == otherMine) found = true;
  }
  if (found) return;
  for (int i = 1; i <= slots; ++i) {
    if (WeaponIn(team, i) == 0) {
      team.weaponSlots[i] = Amount(weapon);
      team.slotCost[i] = state.weaponCatalog[weapon].price;
      return;
    }
  }
}

}  // namespace

void SelectSpecialWeapons(ProgramState& state, Console& con) {
  const std::string& mode = state.displayMode;
  ShowMenuScreen(con, "Step 4 : Select Special Weapons/Capabilities", WeaponsIntro,
                 "Selection      Cost", mode);
  for (const SpecialWeaponRow& row : SpecialWeaponTable) {
    ShowMenuLine(con, row.menuLine, mode, MenuStyle::Item);
  }
  ShowMenuLine(con, EndLine, mode, MenuStyle::Item);

  DropReturningRepeats(state.team);
  for (;;) {
    Redraw(state, con);
    const std::vector<Choice> offer = WeaponChoices(state.team);
    const SpecialWeaponRow* chosen = nullptr;
    while (chosen == nullptr) {
      const std::string key = UpperKey(con.ReadKey(offer));
      if (key[0] == EndKey) return;
      chosen = FindByKey(SpecialWeaponTable, key[0]);
    }
    Toggle(state, con, chosen->number);
  }
}
