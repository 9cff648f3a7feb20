/*
 * Runs the program as repeated passes over one table of steps. RunProgram sets up the console,
 * state and devices, then RunTeams seeds the random source, fills the catalogue, plays the intro
 * and loops over RunConstructionSequence. The result of each pass decides whether the run ends, a
 * new team begins, or the same team is taken up again from a chosen step. Program state outlives
 * the passes, so steps skipped on re-entry leave their earlier results in place.
 */
#include "app/driver.h"

#include <optional>

#include "app/failure_report.h"
#include "app/intro.h"
#include "console/console.h"
#include "printer/printer.h"
#include "sheet/editing_loop.h"
#include "steps/derived_values.h"
#include "steps/force_armor_shields.h"
#include "steps/troop_movement.h"
#include "steps/weapons.h"
#include "team/catalogues.h"

namespace {

using RowOperation = std::optional<PassResult> (*)(ProgramState&, Devices&);

// Taking the step as a template argument makes each instantiation a plain function that fits
// RowOperation. The empty result means "go on to the next row".
template <void (*Step)(ProgramState&, Console&)>
std::optional<PassResult> ConstructionStep(ProgramState& state, Devices& devices) {
  Step(state, devices.console);
  return std::nullopt;
}

std::optional<PassResult> EditingLoopRow(ProgramState& state, Devices& devices) {
  return RunEditingLoop(state, devices);
}

struct SequenceRow {
  RowOperation run;
  std::optional<EntryPoint> beginsFor;
};

// Row order is execution order, and an entry point runs its row and all later ones. FromMovement,
// for example, skips the first five rows, then reruns movement, bonuses, hit points, cost and AMVP
// before the editing loop.
constexpr SequenceRow ConstructionSequence[] = {
    {ConstructionStep<SelectForceLevel>, EntryPoint::FromForce},
    {ConstructionStep<SelectArmor>, EntryPoint::FromArmor},
    {ConstructionStep<SelectShields>, std::nullopt},
    {ConstructionStep<SelectSpecialWeapons>, EntryPoint::FromSpecialWeapons},
    {ConstructionStep<SelectTroopType>, EntryPoint::FromTroopType},
    {ConstructionStep<SelectMovementMode>, EntryPoint::FromMovement},
    {ConstructionStep<DetermineOffensiveBonus>, std::nullopt},
    {ConstructionStep<DetermineDefensiveBonus>, std::nullopt},
    {ConstructionStep<RollHitPoints>, std::nullopt},
    {ConstructionStep<DetermineTotalCost>, std::nullopt},
    {ConstructionStep<DetermineAmvp>, std::nullopt},
    {EditingLoopRow, std::nullopt},
};

}  // namespace

void FillWeaponCatalog(ProgramState& state) {
  for (const SpecialWeaponRow& row : SpecialWeaponTable) {
    state.weaponCatalog[row.number] = WeaponEntry{std::string(row.sheetName), Amount(row.price)};
  }
}

// Every weapon slot is emptied, not only those up to the last force level: a new team must
// never inherit, or be charged for, weapons it did not choose.
void ResetForNewTeam(ProgramState& state) {
  Team& team = state.team;
  team.stepCost.fill(0);
  team.weaponSlots.fill(0);
  team.slotCost.fill(0);
}

PassResult RunConstructionSequence(ProgramState& state, Devices& devices, EntryPoint entry) {
  bool started = false;
  for (const SequenceRow& row : ConstructionSequence) {
    // An empty beginsFor equals no entry point, so such rows run only once an earlier row has
    // started the pass.
    if (!started && row.beginsFor != entry) continue;
    started = true;
    if (std::optional<PassResult> result = row.run(state, devices)) return *result;
  }
  return PassResult::EndOfRun();
}

void RunTeams(ProgramState& state, Devices& devices, const ProgramOptions& options) {
  if (const std::optional<TimeOfDay>& time = options.startTime) {
    state.random.SeedFromTime(time->hours, time->minutes, time->seconds, time->hundredths);
  } else {
    state.random.SeedFromClock();
  }
  FillWeaponCatalog(state);
  state.displayMode = RunIntro(devices.console, options.display);
  ResetForNewTeam(state);
  EntryPoint entry = EntryPoint::FromForce;
  for (;;) {
    const PassResult result = RunConstructionSequence(state, devices, entry);
    if (result.kind == PassResult::Kind::EndOfRun) return;
    if (result.kind == PassResult::Kind::NewTeam) {
      // Only the team's costs and weapon slots are cleared here; the random sequence, catalogue
      // and display mode carry over.
      ResetForNewTeam(state);
      entry = EntryPoint::FromForce;
    } else {
      entry = result.entry;
    }
  }
}

void EndRun(Console& con) {
  con.Finish();
}

int RunProgram(Backend& backend, Printer& printer, const ProgramOptions& options, Roster* roster) {
  // Declared outside the try block so that the failure handler can still read the cursor position.
  Console con(backend);
  ProgramState state;
  Devices devices{con, printer, roster};
  try {
    RunTeams(state, devices, options);
  } catch (const EndOfInput&) {
    // Redirected input ran out: the run ends as at its own end.
  } catch (const RunStopped& stop) {
    printer.Close();
    return ReportFailure(stop, backend, con.CursorRow(), con.CursorColumn());
  }
  printer.Close();
  EndRun(con);
  return 0;
}
