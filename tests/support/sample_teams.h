// Finished teams, as a complete construction pass leaves them, for the sheet and its loop.
#pragma once

#include <array>
#include <string>

#include "app/driver.h"

// A state with the weapon catalogue filled, the display mode set and `team` in it.
inline ProgramState StateWith(const Team& team, const std::string& mode) {
  ProgramState state;
  FillWeaponCatalog(state);
  state.displayMode = mode;
  state.team = team;
  return state;
}

inline void PutWeapons(Team& team, const std::array<int, 5>& numbers) {
  for (int slot = 1; slot <= 5; ++slot)
    team.weaponSlots[slot] = static_cast<float>(numbers[slot - 1]);
}

// Force 2, light body armor, no shields, no weapons, Elite, no movement mode.
inline Team PlainEliteTeam() {
  Team team;
  team.forceLevel = 2;
  team.armorCode = "LBA";
  team.shieldsAnswer = "N";
  team.troopName = "Elite";
  team.troopQuality = 8;
  team.troopMultiplier = 15;
  team.offensiveBonus = 120;
  team.defensiveBonus = 55;
  team.hitPoints = 97;
  team.totalCost = 1800;
  team.amvp = 27000;
  return team;
}

// Force 3, pliable plate armor, shields, no movement mode, Guard; an I-Mine in slot 1, READ in
// slot 3, and CHEMs left in slot 4 above the force level.
inline Team ShieldedGuardTeam() {
  Team team;
  team.forceLevel = 3;
  team.armorCode = "PPA";
  team.shieldsAnswer = "Y";
  PutWeapons(team, {6, 0, 8, 3, 0});
  team.troopName = "Guard";
  team.troopQuality = 10;
  team.troopMultiplier = 50;
  team.offensiveBonus = 150;
  team.defensiveBonus = 90;
  team.hitPoints = 140;
  team.totalCost = 32500;
  team.amvp = 1625000;
  return team;
}

// Force 5 with all five slots filled, armored exoskeleton, Raw, Gravitic.
inline Team FullyArmedRawTeam() {
  Team team;
  team.forceLevel = 5;
  team.armorCode = "AEX";
  team.shieldsAnswer = "N";
  PutWeapons(team, {1, 2, 4, 7, 8});
  team.troopName = "Raw";
  team.troopQuality = 1;
  team.troopMultiplier = 0.1f;
  team.movementName = "Gravitic";
  team.offensiveBonus = 15;
  team.defensiveBonus = 5;
  team.hitPoints = 40;
  team.totalCost = 57000;
  team.amvp = 5700;
  return team;
}

// Force 4 with four weapons, mesh armor, shields, Storm, Hoppper.
inline Team HoppingStormTeam() {
  Team team;
  team.forceLevel = 4;
  team.armorCode = "MA";
  team.shieldsAnswer = "Y";
  PutWeapons(team, {5, 3, 6, 2, 0});
  team.troopName = "Storm";
  team.troopQuality = 7;
  team.troopMultiplier = 10;
  team.movementName = "Hoppper";
  team.offensiveBonus = 105;
  team.defensiveBonus = 70;
  team.hitPoints = 88;
  team.totalCost = 56500;
  team.amvp = 565000;
  return team;
}
