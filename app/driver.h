// The program driver: start-up, the construction passes and the end of the run.
#pragma once

#include <optional>

#include "app/start_time.h"
#include "team/pass.h"
#include "team/team.h"

class Backend;

// What a host may set for a run; the defaults are the program's own.
struct RunOptions {
  // The time of day read at start-up, which seeds the random source; none: the clock's.
  std::optional<TimeOfDay> startTime;
};

void FillWeaponCatalog(ProgramState& state);
void ResetForNewTeam(ProgramState& state);
PassResult RunConstructionSequence(ProgramState& state, Devices& devices, EntryPoint entry);
// Start-up and the loop of passes; returns when the editing loop ends the run or
// redirected input runs out. Throws RunStopped for an internal fault.
void RunTeams(ProgramState& state, Devices& devices, const RunOptions& options = {});
// The whole program over a backend: returns the exit status. The printer is closed before
// the run ends, whichever way it ends.
int RunProgram(Backend& backend, Printer& printer, const RunOptions& options = {});
// The normal end: no message, the screen kept, the cursor shown where the last output left it.
void EndRun(Console& con);
