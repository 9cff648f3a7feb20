// The record of the team under construction and the program-wide state that holds it.
#pragma once

#include <array>
#include <string>

#include "team/random_source.h"

// Entries of the record's tables are numbered from 1, as the player sees them;
// index 0 exists but is never used.
struct Team {
  float forceLevel = 0;
  std::array<float, 11> stepCost{};  // 1 force, 2 armor, 3 shields, 4 special weapons; 5-10 unused
  float movementCost = 0;
  std::string armorCode;
  float armorDbBonus = 0;
  std::string shieldsAnswer;
  std::array<float, 6> weaponSlots{};  // weapon number 1-8, 0 for an empty slot
  std::array<float, 6> slotCost{};
  float troopMultiplier = 0;
  std::string troopName;
  float troopQuality = 0;
  std::string movementName;
  float offensiveBonus = 0;
  float defensiveBonus = 0;
  float hitPoints = 0;
  float totalCost = 0;
  float amvp = 0;
};

// One row of the special-weapon catalogue as the program keeps it.
struct WeaponEntry {
  std::string sheetName;  // exactly six characters
  float price = 0;
};

struct ProgramState {
  std::string displayMode;                   // "C" colour or "M" monochrome
  std::array<WeaponEntry, 9> weaponCatalog;  // rows 1-8, filled at start-up
  Team team;
  RandomSource random;  // the run's one random source; only the hit-point roll draws from it
};

// Stores a value computed at double precision, rounded once to single precision.
inline float Amount(double value) {
  return static_cast<float>(value);
}

// The number of slots that count for a team: slots 1 to the force level.
inline int CountingSlots(const Team& team) {
  return static_cast<int>(team.forceLevel);
}
