// The values derived from the team's choices: OB, DB, hit points, total cost and AMVP.
#pragma once

#include "team/team.h"

class Console;

void DetermineOffensiveBonus(ProgramState& state, Console& con);
void DetermineDefensiveBonus(ProgramState& state, Console& con);
void RollHitPoints(ProgramState& state, Console& con);
void DetermineTotalCost(ProgramState& state, Console& con);
void DetermineAmvp(ProgramState& state, Console& con);
