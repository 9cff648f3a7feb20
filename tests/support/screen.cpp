/*
 * Turns a screen into lists of strings that can be compared row by row, one list for the text and
 * one for the colours. The console overloads pass their grid on to the grid overloads. A terminal
 * cell is first converted to a PC attribute, so both sources share one marking step. Trimming
 * leaves rows of unequal length.
 */
#include "support/screen.h"

#include <cstdio>

#include "console/console.h"
#include "support/virtual_terminal.h"

namespace {

std::string Utf8(const Cell& cell) {
  // Tested before the range check, so a full block keeps its own form instead of depending on that
  // range.
  if (cell.ch == static_cast<std::uint8_t>(FullBlock)) return "\xE2\x96\x88";
  if (cell.ch < 32 || cell.ch > 126) return "?";
  return std::string(1, static_cast<char>(cell.ch));
}

void TrimRight(std::string& s, char c) {
  while (!s.empty() && s.back() == c) s.pop_back();
}

// A cell's mark in the colour layer, from its PC attribute; anything that is no attribute
// of 16 colours on black counts as '#'.
char ColorMark(int attr) {
  // Taken before the hex digits, so '7' itself never appears in a layer.
  if (attr == 7) return '.';
  if (attr >= 0 && attr < 16) return "0123456789abcdef"[attr];
  return '#';
}

// The PC attribute a terminal's cell shows, -1 for reverse video.
int PcAttribute(const TerminalCell& cell) {
  // Terminal palette index to PC colour number.
  constexpr int PcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // A negative index is a default colour and gives the fallback. Index 9 gives PcColour[1] + 8 =
  // 12, marked 'c'.
  auto pc = [&](int index, int fallback) {
    return index < 0 ? fallback : PcColour[index % 8] + (index >= 8 ? 8 : 0);
  };
  if (cell.reverse) return -1;
  const int fg = cell.text == " " ? 7 : pc(cell.fg, 7);
  // Background index 4 becomes 1, so a blank on it gives 1 << 4 | 7 = 23, marked '#'.
  return pc(cell.bg, 0) << 4 | fg;
}

}  // namespace

std::vector<std::string> TextRows(const Grid& grid) {
  std::vector<std::string> rows;
  for (const auto& row : grid) {
    std::string text;
    for (const Cell& cell : row) text += Utf8(cell);
    TrimRight(text, ' ');
    rows.push_back(text);
  }
  return rows;
}

std::vector<std::string> TextRows(const Console& con) {
  return TextRows(con.Cells());
}

std::vector<std::string> ColorRows(const Grid& grid) {
  std::vector<std::string> rows;
  for (const auto& row : grid) {
    std::string layer;
    // Blanks keep their foreground here: a space with attribute 14 gives 'e', where the terminal
    // overload gives '.'.
    for (const Cell& cell : row) layer += ColorMark(cell.attr);
    TrimRight(layer, '.');
    rows.push_back(layer);
  }
  return rows;
}

std::vector<std::string> ColorRows(const Console& con) {
  return ColorRows(con.Cells());
}

std::vector<std::string> ColorRows(const VirtualTerminal& term) {
  std::vector<std::string> rows;
  for (int r = 1; r <= term.Rows(); ++r) {
    std::string layer;
    for (int c = 1; c <= term.Columns(); ++c) layer += ColorMark(PcAttribute(term.CellAt(r, c)));
    TrimRight(layer, '.');
    rows.push_back(layer);
  }
  return rows;
}

std::string Numbered(const std::vector<std::string>& rows) {
  std::string out;
  char number[24];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::snprintf(number, sizeof number, "%2zu|", i + 1);
    out += number + rows[i] + "\n";
  }
  return out;
}

std::vector<std::string> Rows25(std::vector<std::string> expected) {
  // A list longer than ScreenRows is cut to that length.
  expected.resize(ScreenRows, "");
  return expected;
}
