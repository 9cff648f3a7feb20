// The editing loop's questions and the printer failure it survives.
#include "sheet/editing_loop.h"

#include <gtest/gtest.h>

#include <memory>

#include "console/console.h"
#include "printer/printer.h"
#include "printer/roster.h"
#include "sheet/team_sheet.h"
#include "support/capture_printer.h"
#include "support/sample_teams.h"
#include "support/screen.h"
#include "support/scripted_backend.h"

namespace {

constexpr Nanos Second = 1'000'000'000;
const std::string Block = "\xE2\x96\x88";

std::string SheetBytes(const ProgramState& state) {
  CapturePrinterDevice::Log log;
  Printer printer(std::make_unique<CapturePrinterDevice>(log));
  PrintTeamSheet(state, printer);
  return log.bytes;
}

std::vector<std::string> QuestionScreen(const std::string& question) {
  std::string bar = "Editing Loop ";
  for (int i = 0; i < 67; ++i) bar += Block;
  return Rows25({"", bar, "", question});
}

struct EditingLoopFixture : ::testing::Test {
  ScriptedBackend backend;
  Console con{backend};
  CapturePrinterDevice::Log log;
  Printer printer{std::make_unique<CapturePrinterDevice>(log)};
  Devices devices{con, printer};
  ProgramState state = StateWith(ShieldedGuardTeam(), "C");
  // The screen and the colours each time a key is waited for.
  std::vector<std::vector<std::string>> waits;
  std::vector<std::vector<std::string>> waitColours;

  EditingLoopFixture() {
    backend.onKeyWait = [this](ScriptedBackend& b) {
      waits.push_back(TextRows(b.lastFrame));
      waitColours.push_back(ColorRows(b.lastFrame));
    };
  }
};

// ---- The change menu ----

TEST_F(EditingLoopFixture, ChangeMenuComesAfterAKeyOnTheSheet) {
  backend.TypeAhead(" F");
  RunEditingLoop(state, devices);
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits[0][3], "Your team as it now exists :");
  std::vector<std::string> menu = QuestionScreen("What changes do you wish to make ?");
  menu[4] = "";
  menu[5] = "Change : (F)orce level";
  menu[6] = "         (A)rmor/Shields";
  menu[7] = "         (S)pecial Weapons";
  menu[8] = "         (T)roop Type";
  menu[9] = "         (M)ovement Modes";
  menu[11] = "(N)o Changes";
  EXPECT_EQ(waits[1], menu) << Numbered(waits[1]);
  const std::string hotkey = ".........eee";
  EXPECT_EQ(waitColours[1], Rows25({"", std::string(80, '3'), "", "", "", hotkey, hotkey, hotkey,
                                    hotkey, hotkey, "", "eee"}));
}

TEST_F(EditingLoopFixture, EachChangeKeyRestartsAtItsStepAndOtherKeysAreIgnored) {
  struct Case {
    const char* key;
    EntryPoint entry;
  };
  const Case cases[] = {
      {"f", EntryPoint::FromForce},          {"A", EntryPoint::FromArmor},
      {"s", EntryPoint::FromSpecialWeapons}, {"T", EntryPoint::FromTroopType},
      {"m", EntryPoint::FromMovement},       {"M", EntryPoint::FromMovement},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    waits.clear();
    backend.TypeAhead(std::string(" ") +  // the sheet
                      "x\rY7" +           // keys the menu ignores
                      c.key);
    const PassResult result = RunEditingLoop(state, devices);
    EXPECT_EQ(result.kind, PassResult::Kind::Restart);
    EXPECT_EQ(result.entry, c.entry);
    EXPECT_EQ(backend.KeysLeft(), 0u);
    EXPECT_EQ(waits.size(), 6u);
    EXPECT_EQ(waits.back(), waits[1]) << "ignored keys change nothing on screen";
  }
  EXPECT_EQ(log.opens, 0);
}

// ---- Printing and another team ----

TEST_F(EditingLoopFixture, OnlyYesPrintsAndOnlyYesStartsAnotherTeam) {
  struct Case {
    const char* printKey;
    const char* anotherKey;
    bool prints;
    PassResult::Kind result;
  };
  const Case cases[] = {
      {"n", "n", false, PassResult::Kind::EndOfRun},
      {"y", "Y", true, PassResult::Kind::NewTeam},
      {"Y", "y", true, PassResult::Kind::NewTeam},
      {"\r", "\r", false, PassResult::Kind::EndOfRun},
      {"x", "n", false, PassResult::Kind::EndOfRun},
      {"y", "x", true, PassResult::Kind::EndOfRun},
  };
  const std::string sheet = SheetBytes(state);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.printKey) + c.anotherKey);
    CapturePrinterDevice::Log caseLog;
    Printer casePrinter(std::make_unique<CapturePrinterDevice>(caseLog));
    Devices caseDevices{con, casePrinter};
    waits.clear();
    backend.TypeAhead(std::string(" ") +  // the sheet
                      "n" +               // no changes
                      c.printKey + c.anotherKey);

    const PassResult result = RunEditingLoop(state, caseDevices);

    EXPECT_EQ(result.kind, c.result);
    EXPECT_EQ(caseLog.bytes, c.prints ? sheet : "");
    EXPECT_EQ(caseLog.opens, c.prints ? 1 : 0);
    ASSERT_EQ(waits.size(), 4u);
    EXPECT_EQ(waits[2], QuestionScreen("Do you wish to print this team (y/N) ?"))
        << Numbered(waits[2]);
    EXPECT_EQ(waits[3], QuestionScreen("Do you want to make another team (y/N) ?"))
        << Numbered(waits[3]);
    EXPECT_EQ(con.CursorRow(), 5) << "the question ends with a line end";
    EXPECT_EQ(con.CursorColumn(), 1);
  }
}

// A failing printer is reported below the question, its key is read as every other key,
// the question comes again below the report, and the team is kept: a second attempt prints the
// whole sheet on a freshly opened device.
TEST_F(EditingLoopFixture, PrinterFailureIsReportedAndThePrintQuestionAskedAgain) {
  struct Case {
    const char* name;
    bool keysFromTerminal;
    const char* typedAhead;  // before the failure
    const char* typedLater;  // after it
  };
  const Case cases[] = {
      // Keys typed ahead at the terminal are dropped at the report; one key then clears it.
      {"keys from a terminal", true, " nyzz", "qyn"},
      // Redirected input has no typeahead: its next byte is the report's key.
      {"redirected keys", false, " nyqyn", ""},
  };
  const std::string sheet = SheetBytes(state);
  std::vector<std::string> report = QuestionScreen("Do you wish to print this team (y/N) ?");
  report[5] = "Device timeout in module TEAMCOST at address 0001:0023";
  report[7] = "Hit any key to continue";
  std::vector<std::string> askedAgain = report;
  askedAgain[8] = "Do you wish to print this team (y/N) ?";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBackend caseBackend;
    Console caseCon(caseBackend);
    CapturePrinterDevice::Log caseLog;
    caseLog.failAfter = 0x23;
    Printer casePrinter(std::make_unique<CapturePrinterDevice>(caseLog));
    Devices caseDevices{caseCon, casePrinter};
    caseBackend.keysFromTerminal = c.keysFromTerminal;
    std::vector<std::vector<std::string>> caseWaits;
    caseBackend.onKeyWait = [&](ScriptedBackend& b) { caseWaits.push_back(TextRows(b.lastFrame)); };
    caseBackend.TypeAhead(c.typedAhead);
    Nanos at = caseBackend.Now();
    for (const char* key = c.typedLater; *key; ++key) caseBackend.TypeAt(at += Second, *key);

    const PassResult result = RunEditingLoop(state, caseDevices);

    EXPECT_EQ(result.kind, PassResult::Kind::EndOfRun);
    EXPECT_EQ(caseBackend.KeysLeft(), 0u);
    EXPECT_EQ(caseLog.bytes, sheet.substr(0, 0x23) + sheet);
    EXPECT_EQ(caseLog.opens, 2);
    EXPECT_EQ(caseLog.closes, 1);
    // The sheet, the change menu, the print question, the report, the question again, and
    // the question of another team: each waits for one key.
    ASSERT_EQ(caseWaits.size(), 6u);
    EXPECT_EQ(caseBackend.keysRead, 6);
    EXPECT_EQ(caseWaits[3], report) << Numbered(caseWaits[3]);
    EXPECT_EQ(caseWaits[4], askedAgain) << Numbered(caseWaits[4]);
  }
}

// ---- The roster ----

// Keeps what it is given, or refuses with a printer's word.
class ListRoster final : public Roster {
 public:
  struct Kept {
    std::string sheet;
    float cost;
    float amvp;
  };
  std::vector<Kept> kept;
  std::optional<std::string> refuseWith;

  void Keep(std::string_view sheet, float cost, float amvp) override {
    if (refuseWith) throw PrinterFailure{*refuseWith, {}};
    kept.push_back({std::string(sheet), cost, amvp});
  }
};

// Only a final sheet joins the roster, printed or not, with the bytes a printer gets; a change
// keeps nothing, as the team is not final yet.
TEST_F(EditingLoopFixture, AFinalSheetJoinsTheRosterPrintedOrNot) {
  const struct {
    const char* keys;
    std::size_t kept;
  } cases[] = {
      {" f", 0},    // a change: the pass starts again
      {" nnn", 1},  // no changes, not printed
      {" nyn", 1},  // printed
  };
  const std::string sheet = SheetBytes(state);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    ListRoster roster;
    devices.roster = &roster;
    waits.clear();
    backend.TypeAhead(c.keys);
    RunEditingLoop(state, devices);
    ASSERT_EQ(roster.kept.size(), c.kept);
    if (c.kept == 0) continue;
    EXPECT_EQ(roster.kept[0].sheet, sheet);
    EXPECT_EQ(roster.kept[0].cost, state.team.totalCost);
    EXPECT_EQ(roster.kept[0].amvp, state.team.amvp);
    EXPECT_EQ(waits[2], QuestionScreen("Do you wish to print this team (y/N) ?"))
        << "a roster that keeps the team changes no screen";
  }
}

// A roster that cannot keep the team says so once, above the print question, and the run goes
// on: the sheet still prints, and another team can be made.
TEST_F(EditingLoopFixture, ARosterThatCannotKeepTheTeamIsSaidAndLosesNothingElse) {
  ListRoster roster;
  roster.refuseWith = "Permission denied";
  devices.roster = &roster;
  backend.TypeAhead(" nyy");
  const PassResult result = RunEditingLoop(state, devices);
  EXPECT_EQ(result.kind, PassResult::Kind::NewTeam);
  EXPECT_EQ(log.bytes, SheetBytes(state));
  ASSERT_EQ(waits.size(), 4u);
  std::vector<std::string> said = QuestionScreen("Not kept in the roster: Permission denied");
  said[5] = "Do you wish to print this team (y/N) ?";
  EXPECT_EQ(waits[2], said) << Numbered(waits[2]);
  EXPECT_EQ(waits[3], QuestionScreen("Do you want to make another team (y/N) ?"));
}

}  // namespace
