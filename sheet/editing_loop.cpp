#include "sheet/editing_loop.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/furniture.h"
#include "console/stop.h"
#include "printer/printer.h"
#include "printer/roster.h"
#include "sheet/team_sheet.h"

namespace {

struct ChangeRow {
  char key;
  std::optional<EntryPoint> entry;  // none: no changes, on to the print question
  std::string_view line;
};
inline constexpr ChangeRow ChangeMenu[] = {
    {'F', EntryPoint::FromForce, "Change : (F)orce level"},
    {'A', EntryPoint::FromArmor, "         (A)rmor/Shields"},
    {'S', EntryPoint::FromSpecialWeapons, "         (S)pecial Weapons"},
    {'T', EntryPoint::FromTroopType, "         (T)roop Type"},
    {'M', EntryPoint::FromMovement, "         (M)ovement Modes"},
    {'N', std::nullopt, "(N)o Changes"},
};

// The choices for changes stand one per row, "(N)o Changes" apart from them below.
void ShowChangeMenu(Console& con, const std::string& mode) {
  con.ClearWindow();
  con.WriteLine("What changes do you wish to make ?");
  con.WriteLine("");
  for (const ChangeRow& row : ChangeMenu) {
    if (!row.entry) con.WriteLine("");
    ShowMenuLine(con, row.line, mode, MenuStyle::Item);
  }
}

// The report stays until a key is pressed, read as every other key is. Keys typed ahead at
// a terminal are dropped first so that they cannot answer for the user; redirected input has
// no typeahead, and its next byte is the key.
void ShowPrinterFailure(Console& con, const PrinterFailure& failure) {
  con.WriteLine("");
  con.WriteLine(FailureReportLine(failure.message, failure.location));
  con.WriteLine("");
  con.WriteLine("Hit any key to continue");
  con.DiscardTypeahead();
  con.ReadKey();
}

// The final sheet joins the host's roster, printed or not. A roster that cannot keep it is
// said above the print question, and the run goes on.
std::optional<std::string> KeepInRoster(const ProgramState& state, Roster* roster) {
  if (roster == nullptr) return std::nullopt;
  try {
    roster->Keep(PaperSheet(state), state.team.totalCost, state.team.amvp);
    return std::nullopt;
  } catch (const PrinterFailure& failure) {
    return "Not kept in the roster: " + failure.message;
  }
}

// After a failure the question comes again below the report, so the report stays in sight.
void OfferToPrint(const ProgramState& state, Devices& devices,
                  const std::optional<std::string>& said) {
  Console& con = devices.console;
  con.ClearWindow();
  if (said) {
    con.WriteLine(*said);
    con.WriteLine("");
  }
  for (;;) {
    con.WriteLine("Do you wish to print this team (y/N) ?");
    if (!AnsweredYes(con)) return;
    try {
      PrintTeamSheet(state, devices.printer);
      return;
    } catch (const PrinterFailure& failure) {
      ShowPrinterFailure(con, failure);
    }
  }
}

}  // namespace

PassResult RunEditingLoop(ProgramState& state, Devices& devices) {
  Console& con = devices.console;
  ShowTeamSheet(state, con);
  con.ReadKey();

  ShowChangeMenu(con, state.displayMode);
  const ChangeRow& change =
      ReadMenuChoice(con, ChangeMenu, MenuChoices(ChangeMenu, &ChangeRow::line));
  if (change.entry) return PassResult::Restart(*change.entry);

  OfferToPrint(state, devices, KeepInRoster(state, devices.roster));

  con.ClearWindow();
  con.WriteLine("Do you want to make another team (y/N) ?");
  return AnsweredYes(con) ? PassResult::NewTeam() : PassResult::EndOfRun();
}
