// Steps 1 to 3: force level, armor and personal energy shields.
#pragma once

#include "team/team.h"

class Console;

void SelectForceLevel(ProgramState& state, Console& con);
void SelectArmor(ProgramState& state, Console& con);
void SelectShields(ProgramState& state, Console& con);
