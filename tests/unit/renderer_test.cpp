// The terminal renderer, read back through a virtual terminal: after every frame the terminal
// must show the grid, nothing may scroll or land outside 80x25, and the bytes must be few.
#include "terminal/renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/driver.h"
#include "printer/printer.h"
#include "support/capture_printer.h"
#include "support/scripted_backend.h"
#include "support/virtual_terminal.h"
#include "support/vt100_sequences.h"
#include "support/without_bce.h"
#include "terminal/cp437.h"
#include "terminal/restore_bytes.h"
#include "terminal/window_view.h"

namespace {

constexpr std::uint8_t Block = 219;

// Every cell that differs, as readable lines; empty when the terminal shows the grid from row
// `first` on at its top. Beyond 80x25 the terminal is blank: in the default background, or in
// black once the PC's palette has cleared the window.
std::string Mismatches(const VirtualTerminal& term, const Grid& grid, bool utf8,
                       Palette palette = Palette::Terminal,
                       TerminalFamily family = TerminalFamily::Ecma48, int first = 1) {
  std::string out;
  int count = 0;
  const bool black = palette == Palette::Pc && family == TerminalFamily::Ecma48;
  const Seen outside{' ', -1, black ? 0 : 17, false};
  for (int r = 1; r <= term.Rows(); ++r) {
    for (int c = 1; c <= term.Columns(); ++c) {
      const int row = r + first - 1;
      bool inside = row <= ScreenRows && c <= ScreenColumns;
      Seen want = inside ? Expected(grid[row - 1][c - 1], utf8, palette, family) : outside;
      Seen got = term.At(r, c);
      if (Matches(got, want)) continue;
      if (++count <= 5) {
        out += "(" + std::to_string(r) + "," + std::to_string(c) + ") shows " + Describe(got) +
               ", wanted " + Describe(want) + "\n";
      }
    }
  }
  if (count > 5) out += std::to_string(count) + " cells differ\n";
  return out;
}

Grid BlankGrid(std::uint8_t attr = 7) {
  Grid g;
  for (auto& row : g) row.fill(Cell{' ', attr});
  return g;
}

void Put(Grid& g, int row, int column, std::string_view text, std::uint8_t attr = 7) {
  for (char ch : text) g[row - 1][column++ - 1] = Cell{static_cast<std::uint8_t>(ch), attr};
}

// ---------------------------------------------------------------------------------------------
// Frame sequences

using Rng = std::mt19937;

int Uniform(Rng& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

constexpr std::uint8_t Attributes[] = {0x07, 0x07, 0x07, 0x01, 0x02, 0x03, 0x04, 0x09, 0x0E,
                                       0x0F, 0x08, 0x00, 0x17, 0x4E, 0x70, 0x87, 0x82, 0x1F};

std::uint8_t RandomAttr(Rng& rng) {
  return Attributes[Uniform(rng, 0, std::size(Attributes) - 1)];
}

// Code page 437 characters beyond ASCII and the block, the no-break space (255) among them.
constexpr std::uint8_t OtherCodes[] = {1, 3, 16, 30, 127, 130, 176, 196, 201, 220, 224, 254, 255};

std::uint8_t RandomChar(Rng& rng) {
  int k = Uniform(rng, 0, 9);
  if (k < 3) return ' ';
  if (k == 3) return Block;
  if (k == 4) return static_cast<std::uint8_t>(Uniform(rng, 0, 1) ? 0 : '.');
  if (k == 5) return OtherCodes[Uniform(rng, 0, std::size(OtherCodes) - 1)];
  return static_cast<std::uint8_t>(Uniform(rng, 33, 126));
}

Grid RandomGrid(Rng& rng) {
  Grid g;
  for (auto& row : g) {
    for (auto& cell : row) cell = Cell{RandomChar(rng), RandomAttr(rng)};
  }
  return g;
}

std::vector<Grid> RandomScreens(Rng& rng) {
  std::vector<Grid> frames;
  for (int i = 0; i < 6; ++i) frames.push_back(RandomGrid(rng));
  return frames;
}

// Single cells, runs of text, colour changes and blanked runs over a busy screen.
std::vector<Grid> SmallEdits(Rng& rng) {
  std::vector<Grid> frames{RandomGrid(rng)};
  for (int i = 0; i < 150; ++i) {
    Grid g = frames.back();
    for (int n = Uniform(rng, 1, 3); n > 0; --n) {
      int row = Uniform(rng, 1, ScreenRows);
      int column = Uniform(rng, 1, ScreenColumns);
      int length = std::min(Uniform(rng, 1, 12), ScreenColumns - column + 1);
      int kind = Uniform(rng, 0, 3);
      std::uint8_t attr = RandomAttr(rng);
      for (int c = column; c < column + length; ++c) {
        Cell& cell = g[row - 1][c - 1];
        if (kind == 0) cell = Cell{RandomChar(rng), RandomAttr(rng)};
        if (kind == 1) cell = Cell{RandomChar(rng), attr};
        if (kind == 2) cell.attr = attr;
        if (kind == 3) cell = Cell{' ', attr};
      }
    }
    frames.push_back(g);
  }
  return frames;
}

// Scattered changes anywhere, to exercise every kind of cursor move.
std::vector<Grid> ScatteredCells(Rng& rng) {
  std::vector<Grid> frames{BlankGrid()};
  for (int i = 0; i < 300; ++i) {
    Grid g = frames.back();
    for (int n = Uniform(rng, 1, 4); n > 0; --n) {
      g[Uniform(rng, 0, ScreenRows - 1)][Uniform(rng, 0, ScreenColumns - 1)] = Cell{
          RandomChar(rng), static_cast<std::uint8_t>(Uniform(rng, 0, 1) ? 7 : RandomAttr(rng))};
    }
    frames.push_back(g);
  }
  return frames;
}

// Arrows filling a row, then letters travelling in from column 1 to their places, each frame
// showing the letter or the blank it leaves behind.
std::vector<Grid> SlidingLetters(Rng&) {
  std::vector<Grid> frames;
  Grid g = BlankGrid();
  for (int c = 1; c <= 28; ++c) {
    g[4][c - 1] = Cell{'>', 0x01};
    frames.push_back(g);
  }
  Put(g, 5, 30, "KORVANTH", 0x03);
  frames.push_back(g);
  const std::string text = "INFANTRY TEAM";
  const int column = 30;
  for (int i = static_cast<int>(text.size()); i >= 1; --i) {
    std::uint8_t ch = static_cast<std::uint8_t>(text[i - 1]);
    if (ch == ' ') continue;
    for (int x = 1; x <= i - 2 + column; ++x) {
      g[9][x - 1] = Cell{ch, 0x02};
      frames.push_back(g);
      g[9][x - 1] = Cell{' ', 0x02};
      frames.push_back(g);
    }
    g[9][i - 2 + column] = Cell{ch, 0x02};
    frames.push_back(g);
  }
  return frames;
}

// A title bar over windows of text that scroll up or down by one to three lines per frame,
// a new line coming in each time; the windows include ones at the top and bottom rows.
std::vector<Grid> ScrollingWindows(Rng& rng) {
  struct Window {
    int top, bottom;
  };
  const Window windows[] = {{4, 24}, {1, 24}, {1, 25}, {10, 15}, {4, 25}};
  std::vector<Grid> frames;
  Grid g = BlankGrid();
  Put(g, 2, 1, "Step 2 : Select Armor ", 0x0E);
  for (int c = 23; c <= 80; ++c) g[1][c - 1] = Cell{Block, 0x09};
  for (const Window& w : windows) {
    for (int i = 0; i < 30; ++i) {
      int by = Uniform(rng, 0, 4) == 0 ? -Uniform(rng, 1, 3) : Uniform(rng, 1, 3);
      for (int n = 0; n < std::abs(by); ++n) {
        if (by > 0) {
          for (int r = w.top; r < w.bottom; ++r) g[r - 1] = g[r];
        } else {
          for (int r = w.bottom; r > w.top; --r) g[r - 1] = g[r - 2];
        }
        g[(by > 0 ? w.bottom : w.top) - 1].fill(Cell{' ', 7});
      }
      int row = by > 0 ? w.bottom : w.top;
      int length = Uniform(rng, 0, 80);
      std::uint8_t attr = Uniform(rng, 0, 3) == 0 ? 0x03 : 0x07;
      for (int c = 1; c <= length; ++c) {
        g[row - 1][c - 1] = Cell{
            static_cast<std::uint8_t>(Uniform(rng, 0, 5) ? Uniform(rng, 'a', 'z') : ' '), attr};
      }
      frames.push_back(g);
    }
  }
  return frames;
}

// Changes in column 80 and on row 25, the last cell included, mixed with the cells a wrap
// would reach next.
std::vector<Grid> EdgeCells(Rng& rng) {
  const int rows[] = {1, 2, 12, 24, 25};
  const int columns[] = {1, 2, 79, 80};
  std::vector<Grid> frames{BlankGrid()};
  Grid g = frames.back();
  g[24][79] = Cell{'Z', 0x04};
  frames.push_back(g);
  g[24][78] = Cell{'Y', 0x04};
  frames.push_back(g);
  g[0][0] = Cell{'A', 7};
  g[24][79] = Cell{Block, 0x0E};
  frames.push_back(g);
  for (int i = 0; i < 150; ++i) {
    for (int n = Uniform(rng, 1, 3); n > 0; --n) {
      int row = rows[Uniform(rng, 0, 4)];
      int column = columns[Uniform(rng, 0, 3)];
      g[row - 1][column - 1] = Cell{RandomChar(rng), RandomAttr(rng)};
    }
    frames.push_back(g);
  }
  return frames;
}

// Whole screens cleared, in the default colour and in others, between screens of text.
std::vector<Grid> Clears(Rng& rng) {
  std::vector<Grid> frames;
  for (std::uint8_t clearAttr : {0x07, 0x02, 0x17, 0x07, 0x40}) {
    Grid text = BlankGrid();
    for (int r = 1; r <= ScreenRows; ++r) {
      int length = Uniform(rng, 0, 80);
      for (int c = 1; c <= length; ++c) text[r - 1][c - 1] = Cell{RandomChar(rng), RandomAttr(rng)};
    }
    frames.push_back(text);
    Grid partly = text;
    for (int r = 4; r <= 24; ++r) partly[r - 1].fill(Cell{' ', clearAttr});
    frames.push_back(partly);
    frames.push_back(BlankGrid(clearAttr));
  }
  return frames;
}

struct Scenario {
  const char* name;
  std::vector<Grid> (*frames)(Rng&);
};

constexpr Scenario Scenarios[] = {
    {"random screens", RandomScreens},
    {"small edits", SmallEdits},
    {"scattered cells", ScatteredCells},
    {"sliding letters", SlidingLetters},
    {"scrolling windows", ScrollingWindows},
    {"edge cells", EdgeCells},
    {"clears", Clears},
};

struct TerminalKind {
  int rows;
  int columns;
  bool utf8;
  Palette palette;
  TerminalFamily family = TerminalFamily::Ecma48;
};

constexpr TerminalKind Kinds[] = {
    {25, 80, true, Palette::Terminal},
    {30, 100, true, Palette::Terminal},
    {25, 80, false, Palette::Terminal},
    {30, 100, false, Palette::Terminal},
    {25, 80, true, Palette::Pc},
    {30, 100, false, Palette::Pc},
    // The palette is the terminal's own there, whatever the program says.
    {25, 80, true, Palette::Terminal, TerminalFamily::Vt100},
    {30, 100, true, Palette::Pc, TerminalFamily::Vt220},
    {25, 80, false, Palette::Pc, TerminalFamily::Vt100},
};

const char* NameOf(TerminalFamily family) {
  switch (family) {
    case TerminalFamily::Ecma48:
      return "ECMA-48";
    case TerminalFamily::Vt100:
      return "VT100";
    case TerminalFamily::Vt220:
      return "VT220";
  }
  return "?";
}

// Leaves the terminal as a shell might: text everywhere and colours still set.
void ScribbleOn(VirtualTerminal& term) {
  std::string junk;
  for (int r = 1; r <= term.Rows(); ++r) {
    junk += "\x1b[" + std::to_string(r) + ";1H\x1b[3" + std::to_string(r % 8) + "mleft over " +
            std::to_string(r);
  }
  junk += "\x1b[44;5;7m";
  term.Feed(junk);
  term.scrolledLines = 0;
}

// ---------------------------------------------------------------------------------------------
// The terminal shows every frame

TEST(RendererTest, TerminalShowsEveryFrameOfEverySequence) {
  for (const TerminalKind& kind : Kinds) {
    for (const Scenario& scenario : Scenarios) {
      SCOPED_TRACE(std::string(scenario.name) + " on " + std::to_string(kind.rows) + "x" +
                   std::to_string(kind.columns) + (kind.utf8 ? " UTF-8" : " ASCII") +
                   (kind.palette == Palette::Pc ? ", PC palette, " : ", ") + NameOf(kind.family));
      Rng rng(12345);
      std::vector<Grid> frames = scenario.frames(rng);
      VirtualTerminal term(kind.rows, kind.columns, kind.utf8);
      ScribbleOn(term);
      Renderer renderer(RendererOptions{kind.utf8, kind.family});
      renderer.UsePalette(kind.palette);
      const bool vt = kind.family != TerminalFamily::Ecma48;
      const bool dectcem = kind.family != TerminalFamily::Vt100;
      for (std::size_t i = 0; i < frames.size(); ++i) {
        std::string bytes = renderer.Frame(frames[i]);
        if (!kind.utf8 || vt) {
          for (char b : bytes) ASSERT_LT(static_cast<unsigned char>(b), 0x80) << "frame " << i;
        }
        if (vt) {
          ASSERT_EQ(FirstForeignSequence(bytes, dectcem), "") << "frame " << i;
        }
        term.Feed(bytes);
        ASSERT_EQ(Mismatches(term, frames[i], kind.utf8, kind.palette, kind.family), "")
            << "frame " << i;
        ASSERT_EQ(term.scrolledLines, 0) << "frame " << i;
        ASSERT_EQ(term.cursorVisible, !dectcem) << "frame " << i;
        ASSERT_EQ(renderer.Frame(frames[i]), "") << "an unchanged frame sends nothing";
      }
      EXPECT_FALSE(term.usedAltScreen);
    }
  }
}

TEST(RendererTest, InvalidateRedrawsWhateverTheTerminalShows) {
  Rng rng(7);
  Grid grid = RandomGrid(rng);
  VirtualTerminal term(30, 100, true);
  Renderer renderer;
  term.Feed(renderer.Frame(grid));
  ScribbleOn(term);
  renderer.Invalidate();
  std::string bytes = renderer.Frame(grid);
  EXPECT_EQ(bytes.rfind("\x1b[?25l", 0), 0u) << "the redraw hides the cursor first";
  term.Feed(bytes);
  EXPECT_EQ(Mismatches(term, grid, true), "");
}

TEST(RendererTest, FinishResetsColoursAndShowsTheCursorWhereAsked) {
  struct Case {
    int row, column;  // as given
    int shownRow, shownColumn;
  };
  const Case cases[] = {{1, 1, 1, 1}, {12, 40, 12, 40}, {25, 80, 25, 80}, {24, 81, 24, 80}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.row) + "," + std::to_string(k.column));
    Grid grid = BlankGrid();
    Put(grid, 3, 3, "blinking red on blue", 0x94);
    VirtualTerminal term(25, 80, true);
    Renderer renderer;
    term.Feed(renderer.Frame(grid));
    term.Feed(renderer.Finish(k.row, k.column));
    EXPECT_TRUE(term.cursorVisible);
    EXPECT_EQ(term.Cursor(), std::make_pair(k.shownRow, k.shownColumn));
    term.Feed("x");
    EXPECT_EQ(term.At(k.shownRow, k.shownColumn), (Seen{'x', 16, 17, false}))
        << "text written after the end comes in the terminal's own colours";
    EXPECT_EQ(term.At(3, 3), (Seen{'b', 1, 4, true})) << "the screen stays";
  }
}

TEST(RendererTest, FirstFrameHidesTheCursorAndClearsTheMainScreen) {
  VirtualTerminal term(25, 80, true);
  ScribbleOn(term);
  Renderer renderer;
  std::string bytes = renderer.Frame(BlankGrid());
  EXPECT_EQ(bytes.rfind("\x1b[?25l", 0), 0u);
  term.Feed(bytes);
  EXPECT_FALSE(term.cursorVisible);
  EXPECT_FALSE(term.usedAltScreen);
  EXPECT_EQ(Mismatches(term, BlankGrid(), true), "");
}

TEST(RendererTest, BlockWithoutUtf8IsAReverseVideoSpaceInTheForeground) {
  Grid grid = BlankGrid();
  grid[1][0] = Cell{Block, 0x09};
  grid[1][1] = Cell{Block, 0x07};
  grid[1][2] = Cell{Block, 0x12};
  VirtualTerminal term(25, 80, false);
  Renderer renderer(RendererOptions{false});
  term.Feed(renderer.Frame(grid));
  EXPECT_EQ(term.At(2, 1), (Seen{' ', -1, 12, false})) << "light blue";
  EXPECT_EQ(term.At(2, 2), (Seen{' ', -1, 16, false})) << "the default foreground";
  EXPECT_EQ(term.At(2, 3), (Seen{' ', -1, 2, false}));
}

// A colour run's palette changes while the terminal shows the title's blank screen; any other
// moment must do as well: from then on every cell is drawn in the PC's colours.
TEST(RendererTest, TerminalShowsEveryFrameAcrossAChangeOfPalette) {
  for (const Scenario& scenario : Scenarios) {
    SCOPED_TRACE(scenario.name);
    Rng rng(2024);
    std::vector<Grid> frames = scenario.frames(rng);
    VirtualTerminal term(25, 80, true);
    Renderer renderer;
    const std::size_t change = frames.size() / 2;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Palette palette = i < change ? Palette::Terminal : Palette::Pc;
      renderer.UsePalette(palette);
      term.Feed(renderer.Frame(frames[i]));
      ASSERT_EQ(Mismatches(term, frames[i], true, palette), "") << "frame " << i;
      ASSERT_EQ(renderer.Frame(frames[i]), "") << "frame " << i;
    }
  }
}

// Golden frames: hotkeys in yellow, a word in cyan, the rest in the default attribute. In the
// PC's palette the window is erased in black and 7 on 0 is light grey, so every cell carries
// an explicit black background; in the terminal's palette no cell carries one.
TEST(RendererTest, PaletteDecidesWhetherCellsCarryABlackBackground) {
  Grid grid = BlankGrid();
  Put(grid, 1, 1, "(N)", 0x0E);
  Put(grid, 1, 4, "o");
  Put(grid, 2, 1, "Cost", 0x03);
  struct Case {
    Palette palette;
    std::string bytes;
    int background;  // of every cell, as the terminal numbers it
    int plainForeground;
  };
  const Case cases[] = {
      {Palette::Terminal, "\x1b[?25l\x1b[m\x1b[H\x1b[2J\x1b[93m(N)\x1b[mo\x1b[E\x1b[36mCost", 17,
       16},
      {Palette::Pc, "\x1b[?25l\x1b[;40m\x1b[H\x1b[2J\x1b[93m(N)\x1b[37mo\x1b[E\x1b[36mCost", 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.palette == Palette::Pc ? "PC palette" : "terminal's palette");
    Renderer renderer;
    renderer.UsePalette(c.palette);
    const std::string bytes = renderer.Frame(grid);
    EXPECT_EQ(bytes, c.bytes);
    VirtualTerminal term(30, 100, true);
    ScribbleOn(term);
    term.Feed(bytes);
    for (int r = 1; r <= ScreenRows; ++r) {
      for (int col = 1; col <= ScreenColumns; ++col)
        ASSERT_EQ(term.At(r, col).bg, c.background) << "row " << r << " column " << col;
    }
    EXPECT_EQ(term.At(1, 4), (Seen{'o', c.plainForeground, c.background, false}));
    EXPECT_EQ(term.At(1, 2), (Seen{'N', 11, c.background, false}));
  }
}

TEST(RendererTest, ChangeOfPaletteRedrawsOnlyWhatLooksDifferent) {
  Renderer renderer;
  renderer.Frame(BlankGrid());
  renderer.UsePalette(Palette::Pc);
  EXPECT_EQ(renderer.Frame(BlankGrid()), "\x1b[40m\x1b[J") << "a blank screen is erased in black";
  EXPECT_EQ(renderer.Frame(BlankGrid()), "");
  renderer.UsePalette(Palette::Pc);
  EXPECT_EQ(renderer.Frame(BlankGrid()), "") << "the same palette again changes nothing";
  Grid text = BlankGrid();
  Put(text, 1, 1, "AB");
  EXPECT_EQ(renderer.Frame(text), "\x1b[37mAB") << "7 on 0 is light grey on black";
  renderer.UsePalette(Palette::Terminal);
  EXPECT_EQ(renderer.Frame(text), "\r\x1b[mAB\x1b[J");
}

// ---------------------------------------------------------------------------------------------
// The cheapest bytes where the choice is plain

// A renderer that has drawn `before`; the bytes of the frame `after` follow.
std::string BytesBetween(const Grid& before, const Grid& after) {
  Renderer renderer;
  renderer.Frame(before);
  return renderer.Frame(after);
}

TEST(RendererTest, LetterMovingOneColumnRightCostsThreeBytes) {
  Grid before = BlankGrid();
  before[9][4] = Cell{'X', 0x02};
  for (std::uint8_t blankAttr : {0x02, 0x07}) {
    Grid after = BlankGrid();
    after[9][4] = Cell{' ', blankAttr};
    after[9][5] = Cell{'X', 0x02};
    EXPECT_EQ(BytesBetween(before, after), "\b X");
  }
}

TEST(RendererTest, CheapestMoveToASingleChangedCell) {
  // Before: "ABCDEFGHIJ" in columns 1-10 of row 10, so the cursor stands at (10, 11).
  Grid before = BlankGrid();
  Put(before, 10, 1, "ABCDEFGHIJ");
  struct Case {
    const char* what;
    int row, column;
    std::string bytes;
  };
  const Case cases[] = {
      {"next cell", 10, 11, "Y"},
      {"back three: backspaces", 10, 8, "\b\b\bY"},
      {"near the row start: carriage return and rewriting", 10, 2, "\rAY"},
      {"column 1: carriage return", 10, 1, "\rY"},
      {"forward over blanks", 10, 20, "\x1b[9CY"},
      {"forward over two blanks: rewriting them", 10, 13, "  Y"},
      {"one row down, same column", 11, 11, "\x1b[BY"},
      {"next row, column 1", 11, 1, "\x1b[EY"},
      {"top left", 1, 1, "\x1b[HY"},
      {"far away", 20, 40, "\x1b[20;40HY"},
      {"row 1, far column", 1, 60, "\x1b[;60HY"},
  };
  for (const Case& k : cases) {
    Grid after = before;
    after[k.row - 1][k.column - 1] = Cell{'Y', 7};
    EXPECT_EQ(BytesBetween(before, after), k.bytes) << k.what;
  }
}

TEST(RendererTest, RewritesShortGapsAndJumpsLongOnes) {
  Grid before = BlankGrid();
  Put(before, 10, 1, "ABCDEFGHIJ");
  Grid after = before;
  after[9][1] = Cell{'b', 7};
  after[9][4] = Cell{'e', 7};
  EXPECT_EQ(BytesBetween(before, after), "\rAbCDe");
}

TEST(RendererTest, AfterColumn80OnlyAMoveThatSetsTheColumn) {
  Grid before = BlankGrid();
  before[4][79] = Cell{'Z', 7};
  struct Case {
    const char* what;
    int row, column;
    std::string bytes;
  };
  const Case cases[] = {
      {"same row, column 1", 5, 1, "\rY"},
      {"same row, column 79", 5, 79, "\x1b[79GY"},
      {"next row, column 1", 6, 1, "\x1b[EY"},
  };
  for (const Case& k : cases) {
    Grid after = before;
    after[k.row - 1][k.column - 1] = Cell{'Y', 7};
    EXPECT_EQ(BytesBetween(before, after), k.bytes) << k.what;
  }
}

TEST(RendererTest, ShortestColourChange) {
  struct Case {
    std::uint8_t from, to;
    std::string sgr;
  };
  const Case cases[] = {
      {0x07, 0x02, "\x1b[32m"},    {0x02, 0x07, "\x1b[m"},  {0x02, 0x0E, "\x1b[93m"},
      {0x14, 0x04, "\x1b[49m"},    {0x14, 0x07, "\x1b[m"},  {0x14, 0x23, "\x1b[36;42m"},
      {0x07, 0x17, "\x1b[37;44m"}, {0x02, 0x82, "\x1b[5m"}, {0x82, 0x07, "\x1b[m"},
      {0x82, 0x03, "\x1b[;36m"},   {0x02, 0x02, ""},
  };
  for (const Case& k : cases) {
    Grid before = BlankGrid();
    before[0][0] = Cell{'a', k.from};
    Grid after = before;
    after[0][1] = Cell{'b', k.to};
    EXPECT_EQ(BytesBetween(before, after), k.sgr + "b")
        << "from " << int(k.from) << " to " << int(k.to);
  }
}

TEST(RendererTest, BlankEndsOfRowsAndScreenAreErased) {
  Grid text = BlankGrid();
  for (int r = 1; r <= ScreenRows; ++r) Put(text, r, 1, "HELLO WORLD, HOW ARE YOU");
  // The cursor stands at (25, 25) after drawing `text`.
  Grid cut = text;
  for (int c = 7; c <= 24; ++c) cut[12][c - 1] = Cell{' ', 7};
  EXPECT_EQ(BytesBetween(text, cut), "\x1b[13;7H\x1b[K");
  EXPECT_EQ(BytesBetween(text, BlankGrid()), "\x1b[2J");
  EXPECT_EQ(BytesBetween(text, BlankGrid(0x02)), "\x1b[2J") << "a blank shows no foreground";
  Grid top = text;
  for (int r = 5; r <= ScreenRows; ++r) top[r - 1].fill(Cell{' ', 7});
  EXPECT_EQ(BytesBetween(text, top), "\x1b[5H\x1b[J");
}

TEST(RendererTest, ScrollingWindowIsSentAsAScrollAndTheNewLine) {
  Grid before = BlankGrid();
  for (int r = 4; r <= 24; ++r) Put(before, r, 1, "line number " + std::to_string(r));
  Grid up = BlankGrid();
  for (int r = 4; r <= 23; ++r) up[r - 1] = before[r];
  Put(up, 24, 1, "new");
  EXPECT_EQ(BytesBetween(before, up),
            "\x1b[4;24r\x1b[24H\x1b"
            "D\x1b[r\x1b[24Hnew");
  Grid down = BlankGrid();
  for (int r = 5; r <= 24; ++r) down[r - 1] = before[r - 2];
  Put(down, 4, 1, "new");
  EXPECT_EQ(BytesBetween(before, down), "\x1b[4;24r\x1b[4H\x1bM\x1b[r\x1b[4Hnew");
}

// ---------------------------------------------------------------------------------------------
// Terminals of the VT100 family

TEST(TerminalFamily, TermNamesTheVt100FamilyByItsPrefixes) {
  struct Case {
    const char* term;
    TerminalFamily family;
  };
  const Case cases[] = {
      {"vt100", TerminalFamily::Vt100},  {"vt100-am", TerminalFamily::Vt100},
      {"vt102", TerminalFamily::Vt100},  {"vt102-nsgr", TerminalFamily::Vt100},
      {"vt220", TerminalFamily::Vt220},  {"vt220-8bit", TerminalFamily::Vt220},
      {"vt320", TerminalFamily::Vt220},  {"vt320-w", TerminalFamily::Vt220},
      {"xterm", TerminalFamily::Ecma48}, {"xterm-256color", TerminalFamily::Ecma48},
      {"linux", TerminalFamily::Ecma48}, {"screen", TerminalFamily::Ecma48},
      {"vt52", TerminalFamily::Ecma48},  {"vt420", TerminalFamily::Ecma48},
      {"vt10", TerminalFamily::Ecma48},  {"xvt100", TerminalFamily::Ecma48},
      {"", TerminalFamily::Ecma48},      {nullptr, TerminalFamily::Ecma48},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FamilyOfTerm(c.term), c.family) << (c.term ? c.term : "(unset)");
  }
}

// The check the VT100 tests rely on must itself refuse what such a terminal lacks.
TEST(TerminalFamily, SequenceCheckRefusesWhatAVt100Lacks) {
  struct Case {
    const char* bytes;
    bool dectcem;
    bool understood;
  };
  const Case cases[] = {
      {"ab\r\n\b\x18", false, true},
      {"\x1b[H\x1b[;60H\x1b[20;40H\x1b[A\x1b[3B\x1b[C\x1b[12D", false, true},
      {"\x1b[K\x1b[J\x1b[2J\x1b[4;24r\x1b[r\x1b"
       "D\x1bM",
       false, true},
      {"\x1b[m\x1b[0m\x1b[;1;4;5;7m", false, true},
      {"\x1b[?25l\x1b[?25h", true, true},
      {"\x1b[?25l", false, false},
      {"\x1b[32m", false, false},
      {"\x1b[40m", false, false},
      {"\x1b[;40m", false, false},
      {"\x1b[25m", false, false},
      {"\x1b[27m", false, false},
      {"\x1b[79G", false, false},
      {"\x1b[5d", false, false},
      {"\x1b[E", false, false},
      {"\x1b[2F", false, false},
      {"\x1b[?1049h", true, false},
      {"\x1b[3X", false, false},
      {"\x1b"
       "7",
       false, false},
      {"\xe2\x96\x88", false, false},
      {"\x07", false, false},
      {"\x1b[", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstForeignSequence(c.bytes, c.dectcem).empty(), c.understood)
        << testing::PrintToString(std::string(c.bytes));
  }
}

// Golden frames of the monochrome mapping: hotkeys (yellow) bold, a blue header bold and
// underlined word by word, a cyan title plain with its bar of blocks in reverse video, blue
// arrows underlined, a red mark plain, blink as blink, a coloured background in reverse.
TEST(TerminalFamily, ColoursBecomeMonochromeAttributes) {
  Grid grid = BlankGrid();
  Put(grid, 1, 1, "(N)", 0x0E);
  Put(grid, 1, 4, "o Armor");
  Put(grid, 2, 1, "Armor Selected", 0x09);
  Put(grid, 3, 1, "Step 1 ", 0x03);
  for (int c = 8; c <= 12; ++c) grid[2][c - 1] = Cell{Block, 0x03};
  Put(grid, 4, 1, ">>", 0x01);
  Put(grid, 4, 4, "*", 0x04);
  Put(grid, 5, 1, "blink", 0x82);
  Put(grid, 6, 1, "bar", 0x70);
  const std::string frame =
      "\x1b[1m(N)\x1b[mo Armor\r\n\x1b[1;4mArmor\x1b[CSelected\r\n\x1b[mStep 1 \x1b[7m     "
      "\r\n\x1b[;4m>>\x1b[m *\r\n\x1b[5mblink\r\n\x1b[;7mbar";
  struct Case {
    TerminalFamily family;
    std::string bytes;
  };
  const Case cases[] = {
      {TerminalFamily::Vt100, "\x1b[m\x1b[H\x1b[2J" + frame},
      {TerminalFamily::Vt220, "\x1b[?25l\x1b[m\x1b[H\x1b[2J" + frame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NameOf(c.family));
    Renderer renderer(RendererOptions{true, c.family});
    renderer.UsePalette(Palette::Pc);
    const std::string bytes = renderer.Frame(grid);
    EXPECT_EQ(bytes, c.bytes);
    VirtualTerminal term(25, 80, true);
    term.Feed(bytes);
    EXPECT_EQ(Mismatches(term, grid, true, Palette::Pc, c.family), "");
    EXPECT_EQ(term.At(1, 2), (Seen{'N', 16, 17, false, true, false}));
    EXPECT_EQ(term.At(2, 6), (Seen{' ', -1, 17, false})) << "no underline between the words";
    EXPECT_EQ(term.At(3, 8), (Seen{' ', -1, 16, false})) << "a block is a reverse space";
  }
}

TEST(TerminalFamily, CheapestMovesKeepToTheVt100Set) {
  Grid before = BlankGrid();
  Put(before, 10, 1, "ABCDEFGHIJ");
  before[4][79] = Cell{'Z', 7};
  // Drawn last, row 10 leaves the cursor at (10, 11).
  struct Case {
    const char* what;
    int row, column;
    std::string ecma48, vt100;
  };
  const Case cases[] = {
      {"next row, column 1", 11, 1, "\x1b[EY", "\r\nY"},
      {"one row up, column 1", 9, 1, "\x1b[FY", "\x1b[9HY"},
      {"same row, far column", 10, 40, "\x1b[29CY", "\x1b[29CY"},
      {"other row, same column", 14, 11, "\x1b[4BY", "\x1b[4BY"},
      {"back three", 10, 8, "\b\b\bY", "\b\b\bY"},
  };
  for (const Case& k : cases) {
    Grid after = before;
    after[k.row - 1][k.column - 1] = Cell{'Y', 7};
    for (TerminalFamily family : {TerminalFamily::Ecma48, TerminalFamily::Vt100}) {
      Renderer renderer(RendererOptions{true, family});
      Grid first = before;
      renderer.Frame(first);
      // The cursor ends where the last changed cell of row 10 leaves it.
      const std::string bytes = renderer.Frame(after);
      EXPECT_EQ(bytes, family == TerminalFamily::Ecma48 ? k.ecma48 : k.vt100)
          << k.what << " on " << NameOf(family);
    }
  }
}

TEST(TerminalFamily, EndRestoreAndNoticeBytesKeepToTheSet) {
  struct Case {
    TerminalFamily family;
    bool dectcem;
  };
  for (const Case& c : {Case{TerminalFamily::Vt100, false}, Case{TerminalFamily::Vt220, true}}) {
    SCOPED_TRACE(NameOf(c.family));
    Renderer renderer(RendererOptions{true, c.family});
    Grid grid = BlankGrid();
    Put(grid, 3, 3, "bright", 0x0F);
    const std::string bytes[] = {
        renderer.Frame(grid),
        renderer.Finish(24, 81),
        SmallTerminalNotice(20, 60, c.family),
        RestoreSequence(12, c.family),
        RestoreSequence(std::nullopt, c.family),
    };
    for (const std::string& b : bytes) {
      EXPECT_EQ(FirstForeignSequence(b, c.dectcem), "") << testing::PrintToString(b);
      if (!c.dectcem) {
        EXPECT_EQ(b.find("\x1b[?25"), std::string::npos) << "no DECTCEM";
      }
    }
    EXPECT_EQ(bytes[0].rfind("\x1b[?25l", 0) == 0, c.dectcem);
    EXPECT_EQ(bytes[1], std::string("\x1b[0m\x1b[24;80H") + (c.dectcem ? "\x1b[?25h" : ""));
    EXPECT_EQ(bytes[3],
              std::string("\x18\x1b[r\x1b[0m\x1b[12;1H") + (c.dectcem ? "\x1b[?25h" : ""));
    VirtualTerminal term(25, 80, true);
    term.Feed("\x1b[?25l" + bytes[0] + bytes[1]);
    EXPECT_EQ(term.cursorVisible, c.dectcem) << "shown again only where it was hidden";
  }
}

// The road of one team recorded headless, with the palette each frame is drawn in.
struct RecordedRun {
  std::vector<Grid> frames;
  std::vector<Palette> palettes;
};

RecordedRun RecordRun(const std::string& keys) {
  ScriptedBackend backend;
  backend.recordFrames = true;
  backend.TypeAhead(keys);
  CapturePrinterDevice::Log log;
  Printer printer(std::make_unique<CapturePrinterDevice>(log));
  RunProgram(backend, printer);
  return {backend.frames, backend.framePalettes};
}

// The whole road, its printed sheet and a second team included, replayed through two
// terminals: the full renderer's and the VT100 renderer's bytes, the latter checked sequence
// by sequence. After every frame both show the same text, and the VT100 shows the grid's
// colours as their monochrome attributes.
TEST(TerminalFamily, WholeRoadOnAVt100ShowsTheSameScreensAsTheFullRenderer) {
  const std::string road =
      "2lnSNeN"  // team one: force 2, light body armor, no shields, SCDPs, Elite, no movement
      "      "   // OB, DB, hit points, total cost, AMVP, the sheet
      "NyY"      // no changes, print, another team
      "1nnNwn"   // team two: force 1, no armor, no shields, no weapons, Raw, no movement
      "      "   // OB, DB, hit points, total cost, AMVP, the sheet
      "NnN";     // no changes, no printing, no other team
  for (const char* answer : {"c", "m"}) {
    for (TerminalFamily family : {TerminalFamily::Vt100, TerminalFamily::Vt220}) {
      SCOPED_TRACE(std::string(answer) + " on " + NameOf(family));
      const RecordedRun run = RecordRun(answer + road);
      ASSERT_GT(run.frames.size(), 2000u);
      const auto& lastRow4 = run.frames.back()[3];
      const std::string question = "Do you want to make another team (y/N) ?";
      std::string shown;
      for (std::size_t c = 0; c < question.size(); ++c) shown += static_cast<char>(lastRow4[c].ch);
      ASSERT_EQ(shown, question) << "the road runs to its end";
      const bool dectcem = family == TerminalFamily::Vt220;
      VirtualTerminal full(25, 80, false);
      VirtualTerminal vt(25, 80, false);
      Renderer fullRenderer(RendererOptions{false});
      Renderer vtRenderer(RendererOptions{false, family});
      for (std::size_t i = 0; i < run.frames.size(); ++i) {
        fullRenderer.UsePalette(run.palettes[i]);
        vtRenderer.UsePalette(run.palettes[i]);
        full.Feed(fullRenderer.Frame(run.frames[i]));
        const std::string bytes = vtRenderer.Frame(run.frames[i]);
        ASSERT_EQ(FirstForeignSequence(bytes, dectcem), "") << "frame " << i;
        vt.Feed(bytes);
        for (int r = 1; r <= ScreenRows; ++r) {
          for (int c = 1; c <= ScreenColumns; ++c)
            ASSERT_EQ(vt.At(r, c).ch, full.At(r, c).ch) << "frame " << i << " at " << r << "," << c;
        }
        ASSERT_EQ(Mismatches(vt, run.frames[i], false, run.palettes[i], family), "")
            << "frame " << i;
        ASSERT_EQ(vt.scrolledLines, 0) << "frame " << i;
      }
      const std::string end = vtRenderer.Finish(5, 1);
      EXPECT_EQ(FirstForeignSequence(end, dectcem), "");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The notice for a small terminal

TEST(RendererTest, SmallTerminalNoticeFitsTheWindow) {
  struct Case {
    int rows, columns;
  };
  for (const Case& k : {Case{20, 60}, Case{24, 80}, Case{10, 12}, Case{3, 5}}) {
    SCOPED_TRACE(std::to_string(k.rows) + "x" + std::to_string(k.columns));
    VirtualTerminal term(k.rows, k.columns, true);
    ScribbleOn(term);
    term.Feed(SmallTerminalNotice(k.rows, k.columns));
    EXPECT_EQ(term.scrolledLines, 0);
    std::string text;
    for (int r = 1; r <= k.rows; ++r) {
      std::string line;
      for (int c = 1; c <= k.columns; ++c) line += static_cast<char>(term.At(r, c).ch);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (!line.empty()) text += (text.empty() ? "" : " ") + line;
    }
    const std::string size =
        std::to_string(k.columns) + " columns and " + std::to_string(k.rows) + " rows";
    if (k.columns >= 12) {
      EXPECT_NE(text.find("at least 80 columns and 24 rows"), std::string::npos) << text;
      EXPECT_NE(text.find(size), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("left over"), std::string::npos) << "the screen is cleared first";
  }
  VirtualTerminal term(20, 60, true);
  term.Feed(SmallTerminalNotice(20, 60));
  std::string first, second;
  for (int c = 1; c <= 60; ++c) first += static_cast<char>(term.At(1, c).ch);
  for (int c = 1; c <= 60; ++c) second += static_cast<char>(term.At(2, c).ch);
  std::string third;
  for (int c = 1; c <= 60; ++c) third += static_cast<char>(term.At(3, c).ch);
  EXPECT_EQ(first.rfind("teamcost needs at least 80 columns and 24 rows.", 0), 0u);
  EXPECT_EQ(second.rfind("This window has 60 columns and 20 rows; please enlarge it.", 0), 0u);
  EXPECT_EQ(third.rfind("Ctrl+C ends the run.", 0), 0u);
}

// ---------------------------------------------------------------------------------------------
// A window of 24 rows

// The window shows rows 2-25 or rows 1-24, and goes from one to the other, in both palettes:
// every frame shows there as it would on the whole screen, and nothing scrolls.
TEST(RendererTest, AWindowOf24RowsShowsTheRowsItIsGiven) {
  for (const Palette palette : {Palette::Terminal, Palette::Pc}) {
    for (const Scenario& scenario : Scenarios) {
      SCOPED_TRACE(std::string(scenario.name) + (palette == Palette::Pc ? " in PC colours" : ""));
      Rng rng(2424);
      const std::vector<Grid> frames = scenario.frames(rng);
      VirtualTerminal term(ScreenRows - 1, ScreenColumns, true);
      ScribbleOn(term);
      Renderer renderer;
      renderer.UsePalette(palette);
      for (std::size_t i = 0; i < frames.size(); ++i) {
        const int first = (i / 7) % 2 == 0 ? 2 : 1;
        renderer.ShowRows(first, ScreenRows - 1);
        term.Feed(renderer.Frame(frames[i]));
        ASSERT_EQ(Mismatches(term, frames[i], true, palette, TerminalFamily::Ecma48, first), "")
            << "frame " << i << " from row " << first;
        ASSERT_EQ(term.scrolledLines, 0) << "frame " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Terminals without background-colour erase

TEST(TerminalFamily, TermNamesTheTerminalsThatEraseInTheBackgroundSet) {
  struct Case {
    const char* term;
    bool erases;
  };
  const Case cases[] = {
      {nullptr, true},
      {"xterm", true},
      {"xterm-256color", true},
      {"linux", true},
      {"tmux-256color", true},
      {"screen", false},
      {"screen-256color", false},
      {"screen-16color-s", false},
      {"screen.xterm-256color", false},
      {"screen.vte", false},
      {"screen-bce", true},
      {"screen-256color-bce", true},
      {"screen-bce.xterm-new", true},
      {"vt100", false},
      {"vt220-am", false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ErasesInBackground(k.term), k.erases) << (k.term ? k.term : "TERM unset");
  }
}

// Read through a terminal that erases and scrolls in its own background whatever the colours
// set, every frame in the PC's palette shows its black: every black blank is drawn. The same
// bytes for a terminal with bce would not, which shows that the check can fail. In the
// terminal's own palette nothing changes.
TEST(TerminalFamily, WithoutBackgroundEraseEveryBlackBlankIsDrawn) {
  for (const bool utf8 : {true, false}) {
    for (const Scenario& scenario : Scenarios) {
      SCOPED_TRACE(std::string(scenario.name) + (utf8 ? " UTF-8" : " ASCII"));
      Rng rng(99);
      const std::vector<Grid> frames = scenario.frames(rng);
      VirtualTerminal term(ScreenRows, ScreenColumns, utf8);
      WithoutBackgroundErase noBce;
      Renderer renderer(RendererOptions{utf8, TerminalFamily::Ecma48, false});
      renderer.UsePalette(Palette::Pc);
      for (std::size_t i = 0; i < frames.size(); ++i) {
        term.Feed(noBce.Filter(renderer.Frame(frames[i])));
        ASSERT_EQ(Mismatches(term, frames[i], utf8, Palette::Pc), "") << "frame " << i;
      }
    }
  }
  Rng rng(99);
  const std::vector<Grid> frames = Clears(rng);
  VirtualTerminal term(ScreenRows, ScreenColumns, true);
  WithoutBackgroundErase noBce;
  Renderer erasing;
  erasing.UsePalette(Palette::Pc);
  bool striped = false;
  for (const Grid& frame : frames) {
    term.Feed(noBce.Filter(erasing.Frame(frame)));
    striped = striped || !Mismatches(term, frame, true, Palette::Pc).empty();
  }
  EXPECT_TRUE(striped) << "a terminal with bce gets erases in black";
  for (const Scenario& scenario : Scenarios) {
    Rng a(5), b(5);
    Renderer with;
    Renderer without(RendererOptions{true, TerminalFamily::Ecma48, false});
    for (const Grid& frame : scenario.frames(a)) {
      ASSERT_EQ(without.Frame(frame), with.Frame(frame)) << scenario.name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The end of a colour run

// The PC's black and colours give way to the terminal's own on the whole window, the text
// stays where it was, and the shell goes on below in the user's theme.
TEST(RendererTest, TheEndOfAColourRunLeavesTheScreenInTheTerminalsOwnColours) {
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "ASCII");
    Grid grid = BlankGrid();
    Put(grid, 2, 1, "Step 1 : Select Force Level ", 0x03);
    grid[1][28] = Cell{Block, 0x03};
    Put(grid, 4, 1, "blinking red on blue", 0x94);
    Put(grid, 6, 1, "(L)ight", 0x0E);
    VirtualTerminal term(30, 100, utf8);
    Renderer renderer(RendererOptions{utf8});
    renderer.UsePalette(Palette::Pc);
    term.Feed(renderer.Frame(grid));
    ASSERT_EQ(term.At(28, 90).bg, 0) << "the colour run paints the window black";
    term.Feed(renderer.Finish(7, 1));
    Grid plain = grid;
    for (auto& row : plain) {
      for (Cell& cell : row) cell.attr = 7;
    }
    EXPECT_EQ(Mismatches(term, plain, utf8), "");
    EXPECT_EQ(term.Cursor(), std::make_pair(7, 1));
    EXPECT_TRUE(term.cursorVisible);
    term.Feed("x");
    EXPECT_EQ(term.At(7, 1), (Seen{'x', 16, 17, false}));
  }
}

}  // namespace
