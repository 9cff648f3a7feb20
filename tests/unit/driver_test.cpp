// Whole passes and teams through the driver, every step included: where a pass begins, what
// carries over between passes and teams, and what does not.
#include "app/driver.h"

#include <gtest/gtest.h>

#include <memory>

#include "console/console.h"
#include "printer/printer.h"
#include "support/capture_printer.h"
#include "support/sample_teams.h"
#include "support/screen.h"
#include "support/scripted_backend.h"

namespace {

const std::string Block = "\xE2\x96\x88";

// The title of a screen: row 2 up to its bar.
std::string Title(const std::vector<std::string>& rows) {
  return rows[1].substr(0, rows[1].find(" " + Block));
}

// One key for each screen of a pass, in the order the sequence shows them: force level 3,
// pliable plate armor, shields, the weapons kept, Guard, Hoppper, a key at OB, DB, hit points
// (kept), total cost and AMVP; then the sheet, no changes, no printing and no other team.
struct Screen {
  const char* title;
  char key;
};
const Screen SecondPass[] = {
    {"Step 1 : Select Force Level", '3'},
    {"Step 2 : Select Armor", 'p'},
    {"Step 3 : Select Personal Energy Shields", 'y'},
    {"Step 4 : Select Special Weapons/Capabilities", 'n'},
    {"Step 5 : Select Troop Type", 'g'},
    {"Optional Infantry Movement Modes", 'h'},
    {"Step 6 : Determine Team's OB", ' '},
    {"Step 7 : Determine Team's DB", ' '},
    {"Step 7 : Determine Team's DB", ' '},
    {"Determine Team's Total Cost", ' '},
    {"Step 10 : Determine Team's AMVP Value", ' '},
    {"Editing Loop", ' '},
    {"Editing Loop", 'n'},
    {"Editing Loop", 'n'},
    {"Editing Loop", 'n'},
};

// The first pass, a key for each screen, then `change` at the editing loop's menu.
std::string FirstPassKeys(char change) {
  return std::string(
             "2"      // force level 2
             "l"      // light body armor
             "n"      // no shields
             "s"      // SCDPs
             "n"      // no more weapons
             "e"      // Elite
             "n"      // no movement mode
             "     "  // OB, DB, hit points (kept), total cost, AMVP
             " ") +   // the sheet
         change;
}

TEST(Passes, EveryPassRunsEveryRowAfterItsEntryPoint) {
  struct Case {
    char changeKey;
    EntryPoint entry;
    int firstScreen;
    float totalCost;
    float amvp;
    float defensiveBonus;
  };
  const Case cases[] = {
      {'f', EntryPoint::FromForce, 0, 3000 + 3000 + 24000 + 1000 + 4500, 1775000, 90},
      {'a', EntryPoint::FromArmor, 1, 1500 + 2000 + 16000 + 1000 + 3000, 1175000, 90},
      {'s', EntryPoint::FromSpecialWeapons, 3, 1500 + 300 + 1000 + 3000, 290000, 65},
      {'t', EntryPoint::FromTroopType, 4, 1500 + 300 + 1000 + 3000, 290000, 65},
      {'m', EntryPoint::FromMovement, 5, 1500 + 300 + 1000 + 3000, 87000, 55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changeKey);
    ScriptedBackend backend;
    Console con(backend);
    CapturePrinterDevice::Log log;
    Printer printer(std::make_unique<CapturePrinterDevice>(log));
    Devices devices{con, printer};
    ProgramState state;
    FillWeaponCatalog(state);
    state.displayMode = "M";
    state.random.SeedFromTime(12, 0, 0, 0);
    ResetForNewTeam(state);

    backend.TypeAhead(FirstPassKeys(c.changeKey));
    const PassResult first = RunConstructionSequence(state, devices, EntryPoint::FromForce);
    ASSERT_EQ(first.kind, PassResult::Kind::Restart);
    ASSERT_EQ(first.entry, c.entry);
    EXPECT_EQ(state.team.totalCost, 2800);
    EXPECT_EQ(state.team.amvp, 42000);

    std::vector<std::string> titles;
    backend.onKeyWait = [&](ScriptedBackend& b) { titles.push_back(Title(TextRows(b.lastFrame))); };
    std::vector<std::string> expectedTitles;
    for (std::size_t i = c.firstScreen; i < std::size(SecondPass); ++i) {
      expectedTitles.push_back(SecondPass[i].title);
      backend.TypeAhead(std::string(1, SecondPass[i].key));
    }
    const std::uint32_t randomBefore = state.random.state;

    const PassResult second = RunConstructionSequence(state, devices, first.entry);

    EXPECT_EQ(second.kind, PassResult::Kind::EndOfRun);
    EXPECT_EQ(titles, expectedTitles);
    EXPECT_EQ(backend.KeysLeft(), 0u);
    EXPECT_NE(state.random.state, randomBefore) << "hit points are rolled anew";
    EXPECT_EQ(state.team.movementName, "Hoppper");
    EXPECT_EQ(state.team.totalCost, c.totalCost);
    EXPECT_EQ(state.team.amvp, c.amvp);
    EXPECT_EQ(state.team.defensiveBonus, c.defensiveBonus);
    EXPECT_EQ(log.opens, 0);
  }
}

// Hundreds of passes with the same answers leave the same sheet behind each time (the hit
// points apart): nothing is added up or appended across passes.
TEST(Passes, ManyPassesDoNotGrowAnyState) {
  ScriptedBackend backend;
  Console con(backend);
  CapturePrinterDevice::Log log;
  Printer printer(std::make_unique<CapturePrinterDevice>(log));
  Devices devices{con, printer};
  ProgramState state;

  constexpr int Passes = 300;
  // Each later pass from the armor question on, with the same answers.
  const std::string armorPass =
      "l"      // light body armor
      "n"      // no shields
      "n"      // no more weapons: the SCDPs stay
      "e"      // Elite
      "n"      // no movement mode
      "     "  // OB, DB, hit points (kept), total cost, AMVP
      " ";     // the sheet
  std::string keys = "m" + FirstPassKeys('a');
  for (int pass = 2; pass < Passes; ++pass) keys += armorPass + "a";  // the armor again
  keys += armorPass + "nnn";  // no changes, no printing, no other team
  backend.TypeAhead(keys);
  std::vector<std::vector<std::string>> sheets;
  backend.onKeyWait = [&](ScriptedBackend& b) {
    std::vector<std::string> rows = TextRows(b.lastFrame);
    if (rows[3] != "Your team as it now exists :") return;
    ASSERT_EQ(rows[10].rfind("Hit Points :", 0), 0u);
    rows[10] = "";
    sheets.push_back(rows);
  };

  RunTeams(state, devices);

  EXPECT_EQ(backend.KeysLeft(), 0u);
  ASSERT_EQ(sheets.size(), static_cast<std::size_t>(Passes));
  for (int pass = 1; pass < Passes; ++pass) {
    ASSERT_EQ(sheets[pass], sheets[0]) << "pass " << pass + 1 << "\n" << Numbered(sheets[pass]);
  }
  EXPECT_EQ(sheets[0][12], "SCDP       O");
  EXPECT_EQ(state.team.totalCost, 2800);
  EXPECT_EQ(state.team.stepCost[4], 1000);
}

// Team one ends with force level 2 after holding weapons in slots 1 to 4 at force level 5;
// team two starts with every slot empty, so raising its force level to 5 brings nothing back.
TEST(Passes, ASecondTeamStartsWithNoWeapons) {
  ScriptedBackend backend;
  Console con(backend);
  CapturePrinterDevice::Log log;
  Printer printer(std::make_unique<CapturePrinterDevice>(log));
  Devices devices{con, printer};
  ProgramState state;

  const std::string results = "     ";    // OB, DB, hit points, total cost, AMVP
  backend.TypeAhead(std::string("m") +    // monochrome
                    "5lnsackn" +          // team one: force 5, SCDPs, AAIMs, CHEMs and MASKs
                    "en" + results +      // Elite, no movement mode
                    " " + "f" +           // the sheet; back to the force level
                    "2lnnen" + results +  // force 2, the weapons as they are
                    " " + "nny" +         // the sheet; no changes, no printing, another team
                    "5lnnen" + results +  // team two: force 5, no weapons
                    " " + "nnn");         // the sheet; no changes, no printing, no other team
  std::vector<std::vector<std::string>> weaponScreens;
  std::vector<std::vector<std::string>> sheets;
  backend.onKeyWait = [&](ScriptedBackend& b) {
    const std::vector<std::string> rows = TextRows(b.lastFrame);
    if (Title(rows) == "Step 4 : Select Special Weapons/Capabilities")
      weaponScreens.push_back(rows);
    if (rows[3] == "Your team as it now exists :") sheets.push_back(rows);
  };

  RunTeams(state, devices);

  EXPECT_EQ(backend.KeysLeft(), 0u);
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(sheets[1][12], "SCDP       O") << "force 2 keeps slots 1 and 2";
  EXPECT_EQ(sheets[1][13], "AAIM       O");
  const std::vector<std::string>& teamTwo = weaponScreens.back();
  for (int row = 10; row <= 17; ++row) {
    const std::string& text = teamTwo[row - 1];
    EXPECT_TRUE(text.size() < 25 || text[24] != '*') << "a star on row " << row;
  }
  EXPECT_NE(teamTwo[12].find("Step 4 Cost : 0"), std::string::npos) << teamTwo[12];
  EXPECT_EQ(sheets[2][11], std::string(30, '-'));
  EXPECT_EQ(sheets[2][12], std::string(30, '-')) << "team two lists no weapons";
  for (int slot = 1; slot <= 5; ++slot) {
    EXPECT_EQ(state.team.weaponSlots[slot], 0) << "slot " << slot;
    EXPECT_EQ(state.team.slotCost[slot], 0) << "slot " << slot;
  }
  EXPECT_EQ(state.team.totalCost, 18000 + 750);
}

// Two teams, a sheet printed and edited: whatever the steps draw, no row changes without the
// console telling the backend it wrote it.
TEST(RunProgram, EveryRowThatChangesIsNamedToTheBackend) {
  for (const char* answer : {"c", "m"}) {
    ScriptedBackend backend;
    backend.TypeAhead(answer + std::string("2lnSNeN      NyY") + "1nnNwn      NnN");
    CapturePrinterDevice::Log log;
    Printer printer(std::make_unique<CapturePrinterDevice>(log));
    EXPECT_EQ(RunProgram(backend, printer), 0);
    EXPECT_EQ(backend.KeysLeft(), 0u) << "the whole road ran";
    EXPECT_GT(backend.changedPresents, 2000);
    EXPECT_EQ(backend.unwrittenChanges, 0) << answer;
  }
}

// The run ends with the printer closed, whether the editing loop ends it or the keys run out.
TEST(RunProgram, ClosesThePrinterWhicheverWayTheRunEnds) {
  const std::string printed = "m" + FirstPassKeys('n') + "y";
  struct Case {
    const char* name;
    std::string keys;
  };
  const Case cases[] = {
      {"no other team", printed + "n"},
      {"keys run out after printing", printed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBackend backend;
    backend.TypeAhead(c.keys);
    CapturePrinterDevice::Log log;
    Printer printer(std::make_unique<CapturePrinterDevice>(log));
    EXPECT_EQ(RunProgram(backend, printer), 0);
    EXPECT_EQ(log.opens, 1);
    EXPECT_EQ(log.closes, 1) << "closed before the run ended";
    EXPECT_TRUE(backend.finished);
  }
}

}  // namespace
