// The program driver: start-up, the construction passes and the end of the run.
#pragma once

#include <optional>

#include "app/team.h"

class Console;
class Printer;
class Backend;

enum class EntryPoint { FromForce, FromArmor, FromSpecialWeapons, FromTroopType, FromMovement };

// What the editing loop hands back to the driver.
struct PassResult {
  enum class Kind { Restart, NewTeam, EndOfRun };
  Kind kind = Kind::EndOfRun;
  EntryPoint entry = EntryPoint::FromForce;  // for Restart

  static PassResult Restart(EntryPoint e) { return {Kind::Restart, e}; }
  static PassResult NewTeam() { return {Kind::NewTeam, EntryPoint::FromForce}; }
  static PassResult EndOfRun() { return {Kind::EndOfRun, EntryPoint::FromForce}; }
};

// What the steps draw on and print to.
struct Devices {
  Console& console;
  Printer& printer;
};

void FillWeaponCatalog(ProgramState& state);
void ResetForNewTeam(ProgramState& state);
PassResult RunConstructionSequence(ProgramState& state, Devices& devices, EntryPoint entry);
// Start-up and the loop of passes; returns when the editing loop ends the run or
// redirected input runs out. Throws RunStopped for an internal fault.
void RunTeams(ProgramState& state, Devices& devices);
// The whole program over a backend: returns the exit status.
int RunProgram(Backend& backend, Printer& printer);
// The normal end: no message, the screen kept, the cursor shown where the last output left it.
void EndRun(Console& con);
