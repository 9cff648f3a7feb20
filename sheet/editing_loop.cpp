#include "sheet/editing_loop.h"

#include <string_view>

#include "console/console.h"
#include "console/furniture.h"
#include "console/stop.h"
#include "printer/printer.h"
#include "sheet/team_sheet.h"
#include "team/catalogues.h"

namespace {

struct ChangeKey {
  char key;
  EntryPoint entry;
};
inline constexpr ChangeKey ChangeKeys[] = {
    {'F', EntryPoint::FromForce},          {'A', EntryPoint::FromArmor},
    {'S', EntryPoint::FromSpecialWeapons}, {'T', EntryPoint::FromTroopType},
    {'M', EntryPoint::FromMovement},
};
inline constexpr char NoChangesKey = 'N';

inline constexpr std::string_view ChangeMenu[] = {
    "Change : (F)orce level", "         (A)rmor/Shields",  "         (S)pecial Weapons",
    "         (T)roop Type",  "         (M)ovement Modes",
};

bool AnsweredYes(Console& con) {
  return UpperKey(con.ReadKey()) == "Y";
}

void ShowChangeMenu(Console& con, const std::string& mode) {
  con.ClearWindow();
  con.WriteLine("What changes do you wish to make ?");
  con.WriteLine("");
  for (std::string_view line : ChangeMenu) ShowMenuLine(con, line, mode, MenuStyle::Item);
  con.WriteLine("");
  ShowMenuLine(con, "(N)o Changes", mode, MenuStyle::Item);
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

// After a failure the question comes again below the report, so the report stays in sight.
void OfferToPrint(const ProgramState& state, Devices& devices) {
  Console& con = devices.console;
  con.ClearWindow();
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
  for (;;) {
    const std::string key = UpperKey(con.ReadKey());
    if (key[0] == NoChangesKey) break;
    if (const ChangeKey* change = FindByKey(ChangeKeys, key[0])) {
      return PassResult::Restart(change->entry);
    }
  }

  OfferToPrint(state, devices);

  con.ClearWindow();
  con.WriteLine("Do you want to make another team (y/N) ?");
  return AnsweredYes(con) ? PassResult::NewTeam() : PassResult::EndOfRun();
}
