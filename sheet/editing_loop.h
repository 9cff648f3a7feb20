// The editing loop: the sheet, the change menu, printing and the another-team question.
#pragma once

#include "team/pass.h"
#include "team/team.h"

// Shows the sheet and asks what to change (an entry point to restart at), then whether to
// print it and whether to build another team. A printer that fails is reported and the print
// question asked again: the team is kept.
PassResult RunEditingLoop(ProgramState& state, Devices& devices);
