// Bytes the terminal renderer sends for sequences of frames, set against a lower bound from a
// simple cost model of its own and against a naive renderer that positions every cell.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/intro.h"
#include "bench/paced_backend.h"
#include "bench/road.h"
#include "console/backend.h"
#include "console/console.h"
#include "support/scripted_backend.h"
#include "terminal/renderer.h"

namespace {

constexpr std::uint8_t Block = 219;

// ---------------------------------------------------------------------------------------------
// Reference costs

bool IsBlank(const Cell& c) {
  return c.ch == ' ' || c.ch == 0 || c.ch == 255;
}

// Cells that look different: another glyph, other colours on a glyph, another background on a
// blank.
bool LooksDifferent(const Cell& a, const Cell& b) {
  if (IsBlank(a) != IsBlank(b)) return true;
  if (IsBlank(a)) return ((a.attr >> 4) & 7) != ((b.attr >> 4) & 7);
  return a.ch != b.ch || a.attr != b.attr;
}

int GlyphBytes(const Cell& c) {
  return IsBlank(c) ? 1 : (c.ch < 128 ? 1 : 3);
}

int Digits(int n) {
  return n >= 10 ? 2 : 1;
}

// The fewest bytes of an SGR that changes the parts of the attribute that differ; 3 for a
// change back to the default attribute.
int ColourChangeBytes(int from, int to) {
  if (from == to) return 0;
  if (to == 7) return 3;
  int params = 0;
  int parts = 0;
  if ((from & 15) != (to & 15)) params += 2, ++parts;
  if ((from & 0x70) != (to & 0x70)) params += 2, ++parts;
  if ((from & 0x80) != (to & 0x80)) params += (to & 0x80) ? 1 : 2, ++parts;
  return 3 + params + parts - 1;
}

struct BoundState {
  Grid shown;
  int row = 1;
  int column = 1;  // 0 after column 80
  int attr = 7;
};

// Per frame, the glyphs of the changed cells, the colour changes between them and the cheapest
// move between runs: 1 byte per backspace, carriage return or known cell written again, 3 for
// any escape sequence. Changed blanks that end a row cost at most an erase of the line (3),
// their move not counted; those that end the screen, from the last row that shows anything
// down, cost at most one erase of the display (3) together.
long DrawCost(BoundState& s, const Grid& grid) {
  long total = 0;
  std::array<long, ScreenRows> tailCost{};
  int lastShowing = 1;  // the last row with a glyph or a coloured blank
  for (int r = 1; r <= ScreenRows; ++r) {
    int lastGlyph = 0;  // the last column that is not a blank
    for (int c = 1; c <= ScreenColumns; ++c) {
      const Cell& cell = grid[r - 1][c - 1];
      if (!IsBlank(cell)) lastGlyph = c;
      if (!IsBlank(cell) || (cell.attr & 0x70) != 0) lastShowing = r;
    }
    int blankTail = 0;
    for (int c = 1; c <= ScreenColumns; ++c) {
      const Cell& want = grid[r - 1][c - 1];
      if (!LooksDifferent(s.shown[r - 1][c - 1], want)) continue;
      if (c > lastGlyph && (want.attr & 0x70) == 0) {
        ++blankTail;
        continue;
      }
      if (r != s.row || c != s.column) {
        int move = 3;
        if (r == s.row) {
          if (s.column > 0) move = std::min(move, std::abs(c - s.column));
          move = std::min(move, c);  // carriage return, then the cells before
        }
        total += move;
      }
      if (!IsBlank(want)) {
        total += ColourChangeBytes(s.attr, want.attr);
        s.attr = want.attr;
      }
      total += GlyphBytes(want);
      s.row = r;
      s.column = c == ScreenColumns ? 0 : c + 1;
    }
    tailCost[r - 1] = std::min(blankTail, 3);
  }
  long screenTail = 0;
  for (int r = 1; r <= ScreenRows; ++r) {
    if (r < lastShowing) {
      total += tailCost[r - 1];
    } else {
      screenTail += tailCost[r - 1];
    }
  }
  total += std::min(screenTail, 3L);
  s.shown = grid;
  return total;
}

bool RowsLookAlike(const Grid& a, int rowA, const Grid& b, int rowB) {
  for (int c = 0; c < ScreenColumns; ++c) {
    if (LooksDifferent(a[rowA - 1][c], b[rowB - 1][c])) return false;
  }
  return true;
}

// The lower bound: per frame the cheaper of drawing the changes, or moving a band of rows up
// or down by 1-3 first, which costs at least a scrolling region, a move, an index and the
// region's reset (12 bytes), and then drawing what still differs.
long LowerBound(const std::vector<Grid>& frames) {
  BoundState s;
  for (auto& row : s.shown) row.fill(Cell{' ', 7});
  long total = 6 + 4;  // hide the cursor, clear the screen
  for (const Grid& grid : frames) {
    BoundState best = s;
    long bestCost = DrawCost(best, grid);
    for (int k : {1, 2, 3, -1, -2, -3}) {
      // The longest run of rows r that the shown row r + k would fill.
      int first = 0, last = -1;
      for (int r = 1, start = 0; r <= ScreenRows + 1; ++r) {
        bool alike = r <= ScreenRows && r + k >= 1 && r + k <= ScreenRows &&
                     RowsLookAlike(grid, r, s.shown, r + k);
        if (alike && start == 0) start = r;
        if (!alike && start != 0) {
          if (r - start > last - first + 1) first = start, last = r - 1;
          start = 0;
        }
      }
      if (last - first < 1) continue;
      BoundState moved = s;
      int top = k > 0 ? first : first + k;
      int bottom = k > 0 ? last + k : last;
      for (int r = top; r <= bottom; ++r) {
        bool inside = r + k >= top && r + k <= bottom;
        moved.shown[r - 1] = s.shown[(inside ? r + k : r) - 1];
        if (!inside) moved.shown[r - 1].fill(Cell{' ', 7});
      }
      moved.row = moved.column = 1;
      long cost = 12 + DrawCost(moved, grid);
      if (cost < bestCost) bestCost = cost, best = moved;
    }
    total += bestCost;
    s = best;
  }
  return total;
}

// A renderer that sends a full cursor position and a full colour setting before every changed
// cell.
long NaiveBytes(const std::vector<Grid>& frames) {
  static constexpr int Ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  Grid shown;
  for (auto& row : shown) row.fill(Cell{' ', 7});
  long total = 6 + 4;
  for (const Grid& grid : frames) {
    for (int r = 1; r <= ScreenRows; ++r) {
      for (int c = 1; c <= ScreenColumns; ++c) {
        const Cell& want = grid[r - 1][c - 1];
        if (!LooksDifferent(shown[r - 1][c - 1], want)) continue;
        int f = want.attr & 15, b = (want.attr >> 4) & 7;
        std::string sgr = "\x1b[0;" + std::to_string(f < 8 ? 30 + Ansi[f] : 90 + Ansi[f - 8]) +
                          ";" + std::to_string(40 + Ansi[b]) + "m";
        total += 4 + Digits(r) + Digits(c) + static_cast<long>(sgr.size()) + GlyphBytes(want);
      }
    }
    shown = grid;
  }
  return total;
}

// Frames, and the palette each is drawn in (none: the terminal's own throughout).
struct Sequence {
  std::vector<Grid> frames;
  std::vector<Palette> palettes;
};

long RendererBytes(const Sequence& sequence) {
  Renderer renderer;
  long total = 0;
  for (std::size_t i = 0; i < sequence.frames.size(); ++i) {
    if (i < sequence.palettes.size()) renderer.UsePalette(sequence.palettes[i]);
    total += static_cast<long>(renderer.Frame(sequence.frames[i]).size());
  }
  return total;
}

// ---------------------------------------------------------------------------------------------
// Synthetic frame sequences, one frame per drawing operation as the console presents them

struct Screen {
  Grid grid;
  std::vector<Grid> frames;
  std::vector<Palette> palettes;
  Palette palette;

  explicit Screen(Palette drawnIn = Palette::Terminal) : palette(drawnIn) { Clear(); }
  void Clear(std::uint8_t attr = 7) {
    for (auto& row : grid) row.fill(Cell{' ', attr});
    Show();
  }
  void Write(int row, int column, std::string_view text, std::uint8_t attr) {
    for (char ch : text) grid[row - 1][column++ - 1] = Cell{static_cast<std::uint8_t>(ch), attr};
    Show();
  }
  void Scroll(int top, int bottom) {
    for (int r = top; r < bottom; ++r) grid[r - 1] = grid[r];
    grid[bottom - 1].fill(Cell{' ', 7});
  }
  void Show() {
    if (frames.empty() || frames.back() != grid || palettes.back() != palette) {
      frames.push_back(grid);
      palettes.push_back(palette);
    }
  }
};

void SlideIn(Screen& s, int row, int column, std::string_view text, std::uint8_t attr) {
  for (int i = static_cast<int>(text.size()); i >= 1; --i) {
    char c = text[i - 1];
    if (c == ' ') continue;
    for (int x = 1; x <= i - 2 + column; ++x) {
      s.Write(row, x, std::string(1, c), attr);
      s.Write(row, x, " ", attr);
    }
    s.Write(row, i - 1 + column, std::string(1, c), attr);
  }
}

// A colour run is drawn in the PC's palette from the cleared screen after the question on.
Sequence TitleSequence(bool colour) {
  auto a = [colour](std::uint8_t attr) { return colour ? attr : std::uint8_t{7}; };
  Screen s;
  s.Write(8, 20, "Color or Monocrome Display (C/m) ?", 7);
  s.Clear();
  if (colour) s.palette = Palette::Pc;
  s.Show();
  for (int r = 1; r <= 28; ++r) s.Write(5, r, ">", a(0x01));
  s.Write(5, 30, "KORVANTH", a(0x03));
  for (int r = 1; r <= 27; ++r) s.Write(7, r, ">", a(0x01));
  s.Write(7, 29, "VELDRASK", a(0x03));
  SlideIn(s, 10, 30, "INFANTRY TEAM", a(0x02));
  SlideIn(s, 11, 26, "CONSTRUCTION AND COST", a(0x02));
  s.Write(20, 50, "v.1.00  23 March 1992", a(0x02));
  s.Write(21, 50, "built from scratch", a(0x02));
  return {s.frames, s.palettes};
}

// A step screen: the title bar, then lines of text written into rows 4-24, which scroll up one
// row per line once the window is full; in the PC's palette in colour.
Sequence TextScreen(bool colour) {
  auto a = [colour](std::uint8_t attr) { return colour ? attr : std::uint8_t{7}; };
  static constexpr std::string_view Words[] = {
      "armor",  "shield", "weapon", "team", "cost",    "the",   "of",    "and",   "level", "force",
      "select", "laser",  "rifle",  "mine", "grenade", "troop", "elite", "green", "move",  "jump"};
  Screen s(colour ? Palette::Pc : Palette::Terminal);
  const std::string title = "Step 4 : Special Weapons";
  s.Write(2, 1, title + " ", a(0x0E));
  s.Write(2, static_cast<int>(title.size()) + 2,
          std::string(79 - title.size(), static_cast<char>(Block)), a(0x09));
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  int row = 4;
  for (int line = 0; line < 80; ++line) {
    std::string text = std::to_string(line + 1) + ". ";
    int length = static_cast<int>(next() % 70);
    while (static_cast<int>(text.size()) < length) {
      text += Words[next() % std::size(Words)];
      text += ' ';
    }
    text = text.substr(0, 79);
    if (row > 24) {
      s.Scroll(4, 24);
      row = 24;
    }
    s.Write(row, 1, text, a(line % 3 == 0 ? 0x03 : 0x07));
    ++row;
  }
  return {s.frames, s.palettes};
}

// The program's own title sequence, run headless, as the console presents it.
Sequence RecordedTitle(std::string_view answer) {
  ScriptedBackend backend;
  backend.recordFrames = true;
  backend.TypeAhead(answer);
  Console con(backend);
  RunIntro(con);
  return {backend.frames, backend.framePalettes};
}

// The whole road of one team, from the colour question to the end of the run, as the console
// presents it.
Sequence RecordedRoad(char answer) {
  HeadlessRoad road = RecordRoad(RoadKeys(answer));
  if (!road.finished) {
    std::printf("warning: the road with answer %c did not end where its keys end (%d left)\n",
                answer, road.keysLeft);
  }
  return {road.frames, road.framePalettes};
}

// The states written, each with its palette; the end of the run writes the last one again
// only for its own bytes.
Sequence WrittenSequence(const PacedBackend& backend) {
  Sequence sequence;
  for (const auto& w : backend.written) {
    const bool same = !sequence.frames.empty() && sequence.frames.back() == w.grid &&
                      sequence.palettes.back() == w.palette;
    if (same) continue;
    sequence.frames.push_back(w.grid);
    sequence.palettes.push_back(w.palette);
  }
  return sequence;
}

// The title as the terminal backend writes it: only the states its frame pacer lets through,
// on the fake clock of the delays.
Sequence PacedTitle(std::string_view answer) {
  PacedBackend backend;
  backend.TypeAhead(answer);
  Console con(backend);
  RunIntro(con);
  return WrittenSequence(backend);
}

Sequence PacedRoad(char answer) {
  PacedBackend backend;
  RecordRoad(RoadKeys(answer), backend);
  return WrittenSequence(backend);
}

void Report(const char* name, const Sequence& sequence, double goal) {
  const std::vector<Grid>& frames = sequence.frames;
  long bytes = RendererBytes(sequence);
  long bound = LowerBound(frames);
  long naive = NaiveBytes(frames);
  double ratio = static_cast<double>(bytes) / static_cast<double>(bound);
  std::printf("%-22s %6zu %9ld %11ld %7.3f %6.2f %11.2f\n", name, frames.size(), bytes, bound,
              ratio, goal, static_cast<double>(naive) / static_cast<double>(bound));
}

}  // namespace

int main() {
  std::printf("%-22s %6s %9s %11s %7s %6s %11s\n", "sequence", "frames", "bytes", "lower bound",
              "ratio", "goal", "naive ratio");
  Report("recorded title, colour", RecordedTitle("C"), 1.10);
  Report("recorded title, mono", RecordedTitle("M"), 1.10);
  Report("paced title, colour", PacedTitle("C"), 1.10);
  Report("paced title, mono", PacedTitle("M"), 1.10);
  Report("whole road, colour", RecordedRoad('c'), 1.25);
  Report("whole road, mono", RecordedRoad('m'), 1.25);
  Report("paced road, colour", PacedRoad('c'), 1.25);
  Report("paced road, mono", PacedRoad('m'), 1.25);
  Report("title, colour", TitleSequence(true), 1.10);
  Report("title, monochrome", TitleSequence(false), 1.10);
  Report("text screen, colour", TextScreen(true), 1.25);
  Report("text screen, monochrome", TextScreen(false), 1.25);
  std::printf(
      "ratio: renderer bytes / lower bound (goal: at most the figure under goal); naive\n"
      "ratio: a renderer positioning and colouring every changed cell / lower bound.\n"
      "recorded: every state the console presents; paced: the states the terminal backend\n"
      "writes at the display's pace, each bound taken over those states alone\n");
  return 0;
}
