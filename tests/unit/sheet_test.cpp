// The team sheet on screen (golden screens) and on paper (the bytes the printer receives).
#include <gtest/gtest.h>

#include <memory>

#include "console/console.h"
#include "printer/printer.h"
#include "sheet/team_sheet.h"
#include "support/capture_printer.h"
#include "support/sample_teams.h"
#include "support/screen.h"
#include "support/scripted_backend.h"

namespace {

// A full block takes three bytes in UTF-8, so the lambda appends whole sequences; the count
// constructor of std::string can only repeat a single char. "Editing Loop " is 13 columns wide and
// 67 blocks bring the title row to 80. TitleRow reads this constant while it is being built, so
// this one must stay defined above it.
const std::string Blocks67 = [] {
  std::string bar;
  for (int i = 0; i < 67; ++i) bar += "\xE2\x96\x88";
  return bar;
}();
const std::string TitleRow = "Editing Loop " + Blocks67;
const std::string Equals = std::string(30, '=');
const std::string Dashes = std::string(30, '-');

// Mode "C" expects 80 cells of colour 3 on row 2, the title bar, and nothing elsewhere. Another
// mode expects no colour at all.
std::vector<std::string> TitleColours(const std::string& mode) {
  return Rows25(mode == "C" ? std::vector<std::string>{"", std::string(80, '3')}
                            : std::vector<std::string>{});
}

// The sheet as the printer received it, split at its CR LF line ends.
std::vector<std::string> PaperLines(const std::string& bytes) {
  // Lines come back without their CR LF. Text after the last line end is not returned, but it
  // leaves start short of the size and fails the check below.
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Stepping by two passes both CR and LF. For "a\r\n\r\n" the ends are found at 1 and 3, giving
  // "a" and an empty line, and start stops at 5, the size.
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  EXPECT_EQ(start, bytes.size()) << "the sheet ends with a line end";
  return lines;
}

// The log is declared before the printer so that it outlives it. The bytes are copied while the
// printer still exists, so the sheet must have reached the device by then, without help from the
// printer's destructor. Column 0 means the last line was ended.
std::string PrintedBytes(const ProgramState& state) {
  CapturePrinterDevice::Log log;
  Printer printer(std::make_unique<CapturePrinterDevice>(log));
  PrintTeamSheet(state, printer);
  EXPECT_EQ(log.opens, 1);
  EXPECT_EQ(printer.Column(), 0);
  return log.bytes;
}

struct GoldenSheet {
  const char* name;
  Team team;
  std::string mode;
  std::vector<std::string> rows;
  // The row below the last line written: 19 lines leave the cursor on row 20.
  int cursorRow;
};

TEST(TeamSheet, GoldenScreens) {
  // The figures can be checked by hand. OB is 15 times the quality (8 gives 120), DB is 5 times
  // the quality plus the armor bonus plus 30 for shields (10 with PPA gives 50 + 10 + 30 = 90),
  // and the AMVP is the cost times the troop multiplier (1800 times 15 is 27000).
  const GoldenSheet cases[] = {
      {"no weapons: the two dash rules meet",
       PlainEliteTeam(),
       "C",
       {"", TitleRow, "", "Your team as it now exists :", Equals, "ID:_________  AT : LBA",
        "OB :  120      DB :  55", " Force O O X X X", "       1 2 3 4 5", "Type/Quality :Elite/ 8",
        "Hit Points : 97 ____________", Dashes, Dashes, "Notes :", "", "", "", Dashes,
        "Cost =  1800     AMVP =  27000"},
       20},
      {"shields, no movement, an empty slot between picks, a pick above the force level",
       ShieldedGuardTeam(),
       "M",
       {"",
        TitleRow,
        "",
        "Your team as it now exists :",
        Equals,
        "ID:_________  AT : PPA",
        "OB :  150      DB :  90",
        " Force O O O X X",
        "       1 2 3 4 5",
        "Type/Quality :Guard/ 10",
        "Hit Points : 140 ____________",
        Dashes,
        "I-Mine     O",
        "READ       O",
        Dashes,
        "Notes : Shields",
        "",
        "",
        "",
        Dashes,
        "Cost =  32500     AMVP =  1625000"},
       22},
      {"four weapons and a movement mode fill the window without scrolling",
       HoppingStormTeam(),
       "M",
       {"",
        TitleRow,
        "",
        "Your team as it now exists :",
        Equals,
        "ID:_________  AT : MA",
        "OB :  105      DB :  70",
        " Force O O O O X",
        "       1 2 3 4 5",
        "Type/Quality :Storm/ 7",
        "Hit Points : 88 ____________",
        Dashes,
        "MORT       O",
        "CHEM       O",
        "I-Mine     O",
        "AAIM       O",
        Dashes,
        "Notes : Shields",
        "Hoppper",
        "",
        "",
        Dashes,
        "Cost =  56500     AMVP =  565000"},
       24},
      {"five weapons scroll the heading out of sight",
       FullyArmedRawTeam(),
       "C",
       {"",
        TitleRow,
        "",
        Equals,
        "ID:_________  AT : AEX",
        "OB :  15      DB :  5",
        " Force O O O O O",
        "       1 2 3 4 5",
        "Type/Quality :Raw/ 1",
        "Hit Points : 40 ____________",
        Dashes,
        "SCDP       O",
        "AAIM       O",
        "MASK       O",
        "V-Mine     O",
        "READ       O",
        Dashes,
        "Notes :",
        "Gravitic",
        "",
        "",
        Dashes,
        "Cost =  57000     AMVP =  5700",
        ""},
       24},
  };
  for (const GoldenSheet& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBackend backend;
    Console con(backend);
    const ProgramState state = StateWith(c.team, c.mode);
    ShowTeamSheet(state, con);
    // This compares the last frame handed to the backend, not the console's own contents, so a
    // sheet that was drawn but not presented fails.
    EXPECT_EQ(TextRows(backend.lastFrame), Rows25(c.rows)) << Numbered(TextRows(backend.lastFrame));
    EXPECT_EQ(ColorRows(backend.lastFrame), TitleColours(c.mode));
    EXPECT_EQ(con.CursorRow(), c.cursorRow);
    EXPECT_EQ(con.CursorColumn(), 1);
  }
}

// Paper and screen differ only by the heading and by the third empty line.
TEST(TeamSheet, PaperCarriesTheScreenLinesWithoutHeadingAndWithThreeEmptyLines) {
  // The team with five weapons is left out because its heading scrolls away, and the fixed offset
  // of four rows below would then cut into the sheet itself.
  for (const Team& team : {PlainEliteTeam(), ShieldedGuardTeam(), HoppingStormTeam()}) {
    SCOPED_TRACE(team.troopName);
    ScriptedBackend backend;
    Console con(backend);
    const ProgramState state = StateWith(team, "M");
    ShowTeamSheet(state, con);
    const std::vector<std::string> screen = TextRows(con);
    // Drops rows 1 to 4, which end with the heading, and stops before the cursor's row. With the
    // cursor on row 20 this keeps rows 5 to 19.
    std::vector<std::string> expected(screen.begin() + 4, screen.begin() + con.CursorRow() - 1);
    // The last two lines are the closing rule and the cost line, so the extra empty line goes in
    // just above the rule.
    expected.insert(expected.end() - 2, "");

    std::vector<std::string> paper = PaperLines(PrintedBytes(state));
    // The screen rows are trimmed, while paper lines may end in a blank after a number. On an
    // empty line the search gives npos, and adding 1 wraps to 0, which erases from the start and
    // is harmless.
    for (std::string& line : paper) line.erase(line.find_last_not_of(' ') + 1);
    EXPECT_EQ(paper, expected);
  }
}

TEST(TeamSheet, PrintedBytes) {
  // The blanks before some line ends are part of the expected bytes; an editor that strips
  // trailing blanks inside these strings breaks the test.
  const std::string expected =
      "==============================\r\n"
      "ID:_________  AT : PPA\r\n"
      "OB :  150      DB :  90 \r\n"
      " Force O O O X X \r\n"
      "       1 2 3 4 5\r\n"
      "Type/Quality :Guard/ 10 \r\n"
      "Hit Points : 140 ____________\r\n"
      "------------------------------\r\n"
      "I-Mine     O\r\n"
      "READ       O\r\n"
      "------------------------------\r\n"
      "Notes : Shields\r\n"
      "\r\n"
      "\r\n"
      "\r\n"
      "\r\n"
      "------------------------------\r\n"
      "Cost =  32500     AMVP =  1625000 \r\n";
  EXPECT_EQ(PrintedBytes(StateWith(ShieldedGuardTeam(), "C")), expected);
}

TEST(TeamSheet, WeaponLinesListFilledCountingSlotsInSlotOrder) {
  struct Case {
    int forceLevel;
    // Weapon numbers by slot, with 0 for an empty slot. Only the first forceLevel slots count: at
    // level 3, {0, 2, 0, 5, 1} lists weapon 2 alone, because 5 and 1 sit in slots four and five.
    std::array<int, 5> slots;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {1, {0, 2, 0, 0, 0}, {}},
      {3, {0, 2, 0, 5, 1}, {"AAIM       O"}},
      {4, {3, 0, 0, 8, 0}, {"CHEM       O", "READ       O"}},
      // Held twice or with both mines after the force level was raised again: listed as held.
      {5, {6, 1, 7, 1, 0}, {"I-Mine     O", "SCDP       O", "V-Mine     O", "SCDP       O"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forceLevel);
    Team team = PlainEliteTeam();
    team.forceLevel = static_cast<float>(c.forceLevel);
    PutWeapons(team, c.slots);
    ScriptedBackend backend;
    Console con(backend);
    ShowTeamSheet(StateWith(team, "M"), con);
    const std::vector<std::string> rows = TextRows(con);
    // Row 12 must be the first rule before the rows below it are read by position. That holds
    // because no case lists more than four weapons, so nothing scrolls.
    ASSERT_EQ(rows[11], Dashes);
    const std::vector<std::string> between(rows.begin() + 12, rows.begin() + 12 + c.lines.size());
    EXPECT_EQ(between, c.lines);
    // The second rule directly after the expected lines proves that no further weapon was listed.
    // With no weapons the two rules are adjacent.
    EXPECT_EQ(rows[12 + c.lines.size()], Dashes);
  }
}

}  // namespace
