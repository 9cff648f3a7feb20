// Step 5 and the optional movement modes.
#pragma once

#include "team/team.h"

class Console;

void SelectTroopType(ProgramState& state, Console& con);
void SelectMovementMode(ProgramState& state, Console& con);
