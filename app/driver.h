// The program driver: start-up, the construction passes and the end of the run.
#pragma once

#include <optional>

#include "app/intro.h"
#include "app/start_time.h"
#include "team/pass.h"
#include "team/team.h"

class Backend;
class Roster;

// What the program's host asks of a run from the user's surroundings.
struct ProgramOptions {
  DisplayDefault display = DisplayDefault::Colour;
  // The time of day read at start-up, which seeds the random source; none: the clock's.
  std::optional<TimeOfDay> startTime;
};

void FillWeaponCatalog(ProgramState& state);
void ResetForNewTeam(ProgramState& state);
PassResult RunConstructionSequence(ProgramState& state, Devices& devices, EntryPoint entry);
// Start-up and the loop of passes; returns when the editing loop ends the run. Throws
// EndOfInput when redirected input runs out (RunProgram ends the run normally then) and
// RunStopped for an internal fault.
void RunTeams(ProgramState& state, Devices& devices, const ProgramOptions& options = {});
// The whole program over a backend: returns the exit status. The printer is closed before
// the run ends, whichever way it ends. `roster`: where final sheets are kept; none: nowhere.
int RunProgram(Backend& backend, Printer& printer, const ProgramOptions& options = {},
               Roster* roster = nullptr);
// The normal end: no message, the screen kept, the cursor shown where the last output left it.
void EndRun(Console& con);
