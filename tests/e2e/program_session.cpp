/*
 * Steps and expected values for tests that run the whole program, either in a pseudo-terminal or
 * with redirected input and output. A session is taken through the title, then the road team's
 * keys, then the print question. Each step first waits for text on the screen, so the steps only
 * work in that order, and a missed wait comes back as false or -1 for the caller to check. The
 * sheet builders and the frame splitter turn expected or captured output into plain strings that a
 * test can compare.
 */
#include "e2e/program_session.h"

#include <gtest/gtest.h>

#include <sstream>

std::string ModesDifference(const termios& got, const termios& want) {
  std::ostringstream out;
  out << std::hex;
  if (got.c_iflag != want.c_iflag) out << "iflag " << got.c_iflag << " != " << want.c_iflag << "; ";
  if (got.c_oflag != want.c_oflag) out << "oflag " << got.c_oflag << " != " << want.c_oflag << "; ";
  if (got.c_lflag != want.c_lflag) out << "lflag " << got.c_lflag << " != " << want.c_lflag << "; ";
  for (int index : {VMIN, VTIME}) {
    if (got.c_cc[index] != want.c_cc[index]) {
      // The casts print the bytes as numbers instead of raw characters; hex is still in force, so
      // a VMIN of 10 shows as a.
      out << (index == VMIN ? "VMIN " : "VTIME ") << int(got.c_cc[index])
          << " != " << int(want.c_cc[index]) << "; ";
    }
  }
  return out.str();
}

// ISIG has to stay on for the quit key to work, so the interrupt and suspend keys are disabled one
// by one through their control characters.
bool InRawModes(const termios& modes) {
  return (modes.c_lflag & (ICANON | ECHO | IEXTEN)) == 0 && (modes.c_lflag & ISIG) != 0 &&
         (modes.c_iflag & (ICRNL | IXON)) == 0 && modes.c_cc[VINTR] == _POSIX_VDISABLE &&
         modes.c_cc[VSUSP] == _POSIX_VDISABLE && modes.c_cc[VQUIT] != _POSIX_VDISABLE;
}

void ExpectTerminalGivenBack(const PtySession& s) {
  EXPECT_EQ(ModesDifference(s.TermiosOfSlave(), s.InitialTermios()), "");
  EXPECT_TRUE(s.CursorVisible());
  EXPECT_TRUE(s.PenIsDefault());
  // The search covers everything the program wrote, so a switch to the alternate screen that was
  // later undone still fails.
  for (const char* alternate : {"\x1b[?1049h", "\x1b[?1047h", "\x1b[?47h"}) {
    EXPECT_EQ(s.Output().find(alternate), std::string::npos) << "alternate screen used";
  }
}

PtyOptions OptionsWithPrinter(const std::string& printer) {
  PtyOptions options;
  options.environment.emplace_back("TEAMCOST_PRINTER", printer);
  return options;
}

RedirectOptions RedirectWithPrinter(const std::string& printer, const std::string& keys) {
  RedirectOptions options;
  options.input = keys;
  options.environment.emplace_back("TEAMCOST_PRINTER", printer);
  return options;
}

std::string ProgramWhoseHelperLeavesAChild(const TempDir& folder, const std::string& helper) {
  const std::string copy = folder.Path("teamcost");
  WriteFileBytes(copy, ReadFileBytes(Program), 0755);
  // The background sleep inherits the script's output and keeps it open after the helper ends.
  // With exec the helper takes the shell's place, so its exit status is the one the program sees.
  // The path stands in single quotes and must not contain one.
  WriteFileBytes(folder.Path("teamcost-print"),
                 "#!/bin/sh\nsleep 60 &\nexec '" + helper + "' \"$@\"\n", 0755);
  return copy;
}

// Columns count from 1: "A B" in colour 4 at column 3 gives "..4.4".
std::string Painted(const std::string& text, char colour, int column) {
  std::string layer(static_cast<std::size_t>(column - 1), '.');
  // A full block is three bytes of UTF-8 and one cell.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Continuation bytes add no cell, so a character counts once, at its lead byte.
    if ((c & 0xC0) == 0x80) continue;
    layer += c == ' ' ? '.' : colour;
  }
  // For text that is all blank the search gives npos, which wraps to 0 when 1 is added, so the
  // whole layer is erased.
  layer.erase(layer.find_last_not_of('.') + 1);
  return layer;
}

bool PassIntroQuickly(PtySession& s, const std::string& mode, const std::string& first,
                      const std::string& second) {
  if (!s.WaitForText("Color or Monocrome Display (C/m) ?")) return false;
  s.SendKeys(mode);
  return SkipTitlePauses(s, first, second);
}

bool SkipTitlePauses(PtySession& s, const std::string& first, const std::string& second) {
  // The key must not be sent until the program is waiting, since one typed before a pause does not
  // end it.
  if (!s.WaitForText("CONSTRUCTION AND COST", IntroLimit) || !s.WaitUntilWaiting()) return false;
  s.SendKeys(first);
  // Text on row 21 is the sign that the first pause is over; without this check the second key
  // could go out during the first.
  if (!s.WaitUntil([&] { return !s.Row(21).empty(); }) || !s.WaitUntilWaiting()) return false;
  s.SendKeys(second);
  return true;
}

int NumberAfter(const std::string& row, const std::string& label) {
  const std::size_t at = row.find(label);
  if (at == std::string::npos) return -1;
  // Extraction skips blanks and stops at the first character that is no digit: "Hit Points : 45
  // ____" gives 45.
  std::istringstream in(row.substr(at + label.size()));
  int value = -1;
  if (!(in >> value)) return -1;
  return value;
}

std::vector<std::vector<std::string>> TranscriptFrames(const std::string& transcript) {
  std::vector<std::vector<std::string>> frames;
  std::vector<std::string> rows;
  std::size_t at = 0;
  while (at < transcript.size()) {
    const std::size_t end = transcript.find('\n', at);
    // A last line without its newline means a cut-off transcript, and the frames already collected
    // are discarded too.
    if (end == std::string::npos) return {};
    const std::string line = transcript.substr(at, end - at);
    at = end + 1;
    if (line == "\f") {
      if (rows.size() != 25) return {};
      frames.push_back(rows);
      rows.clear();
    } else {
      rows.push_back(line);
    }
  }
  // Rows after the last form feed belong to an unfinished frame.
  if (!rows.empty()) return {};
  return frames;
}

namespace {

const std::string Equals(30, '=');
const std::string Dashes(30, '-');

}  // namespace

std::vector<std::string> RoadSheetOnScreen(int hitPoints) {
  return {"Your team as it now exists :",
          Equals,
          "ID:_________  AT : LBA",
          "OB :  120      DB :  55",
          " Force O O X X X",
          "       1 2 3 4 5",
          "Type/Quality :Elite/ 8",
          "Hit Points : " + std::to_string(hitPoints) + " ____________",
          Dashes,
          "SCDP       O",
          Dashes,
          "Notes :",
          "",
          "",
          "",
          Dashes,
          "Cost =  2800     AMVP =  42000"};
}

// Differs from the screen sheet: no heading line, blanks kept at the end of some lines, four empty
// lines under the notes instead of three, and CR LF line ends.
std::string RoadSheetOnPaper(int hitPoints) {
  const std::vector<std::string> lines = {
      Equals,
      "ID:_________  AT : LBA",
      "OB :  120      DB :  55 ",
      " Force O O X X X ",
      "       1 2 3 4 5",
      "Type/Quality :Elite/ 8 ",
      "Hit Points : " + std::to_string(hitPoints) + " ____________",
      Dashes,
      "SCDP       O",
      Dashes,
      "Notes :",
      "",
      "",
      "",
      "",
      Dashes,
      "Cost =  2800     AMVP =  42000 ",
  };
  std::string paper;
  for (const std::string& line : lines) paper += line + "\r\n";
  return paper;
}

int DriveRoadTeamToSheet(PtySession& s) {
  s.SendKeys(RoadShieldsToHitPoints + "  ");
  if (!s.WaitForText("Cost = ")) return -1;  // the sheet's last line
  // The sheet starts on row 4 and the hit points are its eighth line, hence row 11.
  return NumberAfter(s.Row(11), "Hit Points :");
}

int DriveRoadTeamToPrintQuestion(PtySession& s) {
  if (!PassIntroQuickly(s, "c", "2", "L")) return -1;
  const int hitPoints = DriveRoadTeamToSheet(s);
  if (hitPoints < 0) return -1;
  // The hit points are read before this, while the sheet is still up; the blank is the key it
  // waits for.
  s.SendKeys(" N");
  if (!s.WaitForText("Do you wish to print this team (y/N) ?")) return -1;
  return hitPoints;
}
