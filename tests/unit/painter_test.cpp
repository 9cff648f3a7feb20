// The painter on its own: the cheapest way from a known cursor to a cell (the move ladder), and
// frames painted over a known terminal, where every way tried and dropped must leave nothing
// behind.
#include "terminal/painter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "support/virtual_terminal.h"

namespace {

constexpr CellLook Blank{};
constexpr std::int8_t Red = 4;

GlyphBytes AsciiGlyphs() {
  GlyphBytes glyphs;
  for (int code = 0; code < 256; ++code) {
    glyphs[code] =
        MakeGlyphText(code >= 32 && code < 127 ? std::string(1, static_cast<char>(code)) : "?");
  }
  return glyphs;
}
const GlyphBytes Glyphs = AsciiGlyphs();

CellLook Glyph(char c, std::int8_t fg = DefaultForeground) {
  return CellLook{static_cast<std::uint8_t>(c), fg, DefaultBackground};
}

void Put(LookGrid& grid, int row, int column, std::string_view text,
         std::int8_t fg = DefaultForeground) {
  for (char c : text) grid[row - 1][column++ - 1] = Glyph(c, fg);
}

LookGrid BlankLooks() {
  LookGrid grid;
  for (auto& row : grid) row.fill(Blank);
  return grid;
}

BlankTails TailsOf(const LookGrid& grid) {
  std::array<int, ScreenRows> lineFrom{};
  for (int r = 0; r < ScreenRows; ++r) {
    lineFrom[r] = ScreenColumns + 1;
    while (lineFrom[r] > 1 && grid[r][lineFrom[r] - 2] == Blank) --lineFrom[r];
  }
  return FindBlankTails(lineFrom);
}

// Row 10 shows "ABCDEFGHIJ", the 'B' in red, and (5, 80) a 'Z'; the pen is the default one.
TerminalState KnownTerminal(int row, int column) {
  TerminalState state;
  state.shown = BlankLooks();
  Put(state.shown, 10, 1, "ABCDEFGHIJ");
  state.shown[9][1] = Glyph('B', Red);
  state.shown[4][79] = Glyph('Z');
  state.row = row;
  state.column = column;
  return state;
}

TEST(Painter, TheCheapestMoveOnTheLadder) {
  struct Case {
    const char* what;
    int fromRow, fromColumn;  // column 0: after a write in column 80
    int row, column;
    CellLook target;
    TerminalFamily family;
    std::string bytes;
  };
  constexpr auto Ecma = TerminalFamily::Ecma48;
  constexpr auto Vt = TerminalFamily::Vt100;
  const CellLook y = Glyph('Y');
  const CellLook redY = Glyph('Y', Red);
  const Case cases[] = {
      {"already there", 10, 11, 10, 11, y, Ecma, ""},
      {"back three: BS", 10, 11, 10, 8, y, Ecma, "\b\b\b"},
      {"back six: CUB", 10, 11, 10, 5, y, Ecma, "\x1b[6D"},
      {"column 1: CR", 10, 11, 10, 1, y, Ecma, "\r"},
      {"column 2: CR and the known cell written again", 10, 11, 10, 2, y, Ecma, "\rA"},
      {"two blanks ahead: written again", 10, 11, 10, 13, y, Ecma, "  "},
      {"far ahead: CUF", 10, 11, 10, 40, y, Ecma, "\x1b[29C"},
      {"known cells in colour cost their colour: CUF", 10, 1, 10, 3, y, Ecma, "\x1b[2C"},
      {"unless the target wants that colour too", 10, 1, 10, 3, redY, Ecma, "A\x1b[31mB"},
      {"after column 80, same row: CR", 5, 0, 5, 1, y, Ecma, "\r"},
      {"after column 80, far column: CHA", 5, 0, 5, 60, y, Ecma, "\x1b[60G"},
      {"rows up, same column: CUU", 10, 11, 3, 11, y, Ecma, "\x1b[7A"},
      {"to row 1, same column: VPA", 10, 11, 1, 11, y, Ecma, "\x1b[d"},
      {"next row, column 1: CNL", 10, 11, 11, 1, y, Ecma, "\x1b[E"},
      {"row above, column 1: CPL", 10, 11, 9, 1, y, Ecma, "\x1b[F"},
      {"far away: CUP", 10, 11, 20, 40, y, Ecma, "\x1b[20;40H"},
      {"top left: CUP without parameters", 10, 11, 1, 1, y, Ecma, "\x1b[H"},
      {"VT100, next row, column 1: CR LF", 10, 11, 11, 1, y, Vt, "\r\n"},
      {"VT100, row above, column 1: CUP", 10, 11, 9, 1, y, Vt, "\x1b[9H"},
      {"VT100, after column 80, far column: CUP", 5, 0, 5, 60, y, Vt, "\x1b[5;60H"},
      {"VT100, to row 1, same column: CUU", 10, 11, 1, 11, y, Vt, "\x1b[9A"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TerminalState state = KnownTerminal(k.fromRow, k.fromColumn);
    const LookGrid want = state.shown;
    const BlankTails tails = TailsOf(want);
    std::string out;
    Painter painter(state, want.data(), ScreenRows, Glyphs, Blank, tails, RowSet(), k.family, out);
    painter.MoveTo(k.row, k.column, k.target);
    EXPECT_EQ(out, k.bytes);
    EXPECT_EQ(state.row, k.row);
    EXPECT_EQ(state.column, k.column);
    // Cells written again are written as they were.
    EXPECT_EQ(state.shown, want);
  }
}

// What a look shows on the virtual terminal: the PC's red is the terminal's colour 1.
Seen SeenOf(const CellLook& look) {
  auto colour = [](int c) { return c == Red ? 1 : c; };
  if (look.glyph == ' ') return Seen{' ', -1, colour(look.bg), false};
  return Seen{look.glyph, colour(look.fg), colour(look.bg), false};
}

// The bytes that draw `looks` on a cleared terminal, and the terminal the painter then knows.
std::string DrawFromClear(const LookGrid& looks, TerminalState& state, TerminalFamily family) {
  state = TerminalState{};
  state.shown = BlankLooks();
  const BlankTails tails = TailsOf(looks);
  std::string out;
  Painter painter(state, looks.data(), ScreenRows, Glyphs, Blank, tails, RowSet().set(), family,
                  out);
  painter.PaintFrame();
  return "\x1b[H\x1b[2J" + out;
}

// Frames drawn at random over a terminal drawn at random: whichever ways the painter tried
// (scrolls, erases of rows and of the screen, drawing cell by cell), the terminal shows the
// frame wanted, the painter knows it does, and a frame painted again costs nothing.
TEST(Painter, EveryWayTriedLeavesTheTerminalAsTheFrameWants) {
  std::mt19937 rng(21);
  auto below = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const CellLook looks[] = {Blank,
                            Blank,
                            Blank,
                            Glyph('a'),
                            Glyph('b'),
                            Glyph('c', Red),
                            CellLook{' ', DefaultForeground, 0}};
  auto randomRow = [&] {
    LookRow row;
    row.fill(Blank);
    const int end = below(ScreenColumns + 1);
    for (int c = 0; c < end; ++c) row[c] = looks[below(std::size(looks))];
    return row;
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const TerminalFamily family = round % 3 == 0 ? TerminalFamily::Vt100 : TerminalFamily::Ecma48;
    LookGrid before;
    for (auto& row : before) row = randomRow();
    TerminalState state;
    VirtualTerminal term(ScreenRows, ScreenColumns, true);
    term.Feed(DrawFromClear(before, state, family));
    LookGrid want = before;
    // A scrolled band, some rows drawn anew, some rows blank.
    const int shift = below(4);
    for (int r = 0; r + shift < ScreenRows; ++r) want[r] = want[r + shift];
    for (int n = below(6); n > 0; --n) want[below(ScreenRows)] = randomRow();
    for (int r = ScreenRows - below(8); r < ScreenRows; ++r) want[r].fill(Blank);
    const BlankTails tails = TailsOf(want);
    std::string out;
    Painter painter(state, want.data(), ScreenRows, Glyphs, Blank, tails, RowSet().set(), family,
                    out);
    painter.PaintFrame();
    term.Feed(out);
    for (int r = 1; r <= ScreenRows; ++r) {
      for (int c = 1; c <= ScreenColumns; ++c) {
        const Seen wanted = SeenOf(want[r - 1][c - 1]);
        ASSERT_EQ(term.At(r, c), wanted)
            << "(" << r << "," << c << ") shows " << Describe(term.At(r, c)) << ", wanted "
            << Describe(wanted);
      }
    }
    ASSERT_EQ(state.shown, want);
    std::string more;
    Painter again(state, want.data(), ScreenRows, Glyphs, Blank, tails, RowSet().set(), family,
                  more);
    again.PaintFrame();
    EXPECT_EQ(more, "");
  }
}

}  // namespace
