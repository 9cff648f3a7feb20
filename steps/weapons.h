// Step 4: special weapons and capabilities, toggled into the force level's slots.
#pragma once

#include "team/team.h"

class Console;

void SelectSpecialWeapons(ProgramState& state, Console& con);
