// Fuzz target for the terminal renderer: random grids and edits replayed through the renderer
// into a terminal emulator (libvterm). After every frame the emulator must show the grid, with
// nothing scrolled, nothing drawn outside 80x25 and the cursor hidden; a second frame of the
// same grid sends nothing. Aborts when any of that breaks.
//
// The first byte chooses the charset, whether the emulator is larger than the screen and
// whether the PC's palette is in force (from the start, or from a frame on); the rest is read as
// operations of a few bytes each (edit cells, fill a run, scroll rows, present, start afresh as
// after a resize, end the session).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/virtual_terminal.h"
#include "terminal/cp437.h"
#include "terminal/renderer.h"

namespace {

constexpr std::uint8_t Block = 219;

[[noreturn]] void Fail(const char* what, int row, int column) {
  std::fprintf(stderr, "renderer: %s at (%d,%d)\n", what, row, column);
  std::abort();
}

void CheckShows(const VirtualTerminal& term, const Grid& grid, bool utf8, bool pc) {
  for (int r = 1; r <= term.Rows(); ++r) {
    for (int c = 1; c <= term.Columns(); ++c) {
      const Seen got = term.At(r, c);
      if (r > ScreenRows || c > ScreenColumns) {
        // Beyond the screen: blank, and with the PC's palette erases may have made it black.
        const bool blank =
            got == Seen{' ', -1, 17, false} || (pc && got == Seen{' ', -1, 0, false});
        if (!blank) Fail("drawn outside the screen", r, c);
        continue;
      }
      const Palette palette = pc ? Palette::Pc : Palette::Terminal;
      if (!Matches(got, Expected(grid[r - 1][c - 1], utf8, palette, TerminalFamily::Ecma48))) {
        Fail("cell differs from the grid", r, c);
      }
    }
  }
  if (term.scrolledLines != 0) Fail("the terminal scrolled", 0, 0);
  if (term.cursorVisible) Fail("cursor shown while drawing", 0, 0);
  if (term.usedAltScreen) Fail("alternate screen used", 0, 0);
}

// Reads the input a byte at a time; zeros once it runs out.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  int Below(int n) { return Next() % n; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Characters as the program draws them: mostly text and blanks, the block, code page 437's
// other glyphs, and the codes drawn as blanks.
std::uint8_t CharFrom(std::uint8_t code) {
  switch (code >> 5) {
    case 0:
      return ' ';
    case 1:
      return Block;
    case 2:
      return code & 1 ? 0 : 255;
    default:
      return code;
  }
}

void Present(Renderer& renderer, VirtualTerminal& term, const Grid& grid, bool utf8, bool pc) {
  const std::string bytes = renderer.Frame(grid);
  if (!utf8) {
    for (char b : bytes)
      if (static_cast<unsigned char>(b) >= 0x80) Fail("byte beyond ASCII without UTF-8", 0, 0);
  }
  term.Feed(bytes);
  CheckShows(term, grid, utf8, pc);
  if (!renderer.Frame(grid).empty()) Fail("an unchanged frame sent bytes", 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const std::uint8_t setup = in.Next();
  const bool utf8 = (setup & 1) != 0;
  const bool larger = (setup & 2) != 0;
  // 0: the terminal's palette throughout; 1: the PC's from the start; 2: from a later frame.
  const int palette = (setup >> 2) % 3;
  bool pc = palette == 1;
  VirtualTerminal term(larger ? 30 : ScreenRows, larger ? 100 : ScreenColumns, utf8);
  // Whatever a shell left behind: text everywhere and colours still set.
  std::string junk;
  for (int r = 1; r <= term.Rows(); ++r)
    junk += "\x1b[" + std::to_string(r) + ";1H\x1b[3" + std::to_string(r % 8) + "mleft over";
  term.Feed(junk + "\x1b[44;5;7m");
  term.scrolledLines = 0;

  Renderer renderer(RendererOptions{utf8});
  if (pc) renderer.UsePalette(Palette::Pc);
  Grid grid;
  for (auto& row : grid) row.fill(Cell{' ', 7});
  int frames = 0;
  while (in.More() && frames < 64) {
    const int op = in.Below(8);
    const int row = in.Below(ScreenRows);
    const int column = in.Below(ScreenColumns);
    switch (op) {
      case 0:
      case 1:  // one cell
        grid[row][column] = Cell{CharFrom(in.Next()), in.Next()};
        break;
      case 2: {  // a run of one character and attribute, as text or a cleared stretch
        const int length = 1 + in.Below(ScreenColumns);
        const Cell cell{CharFrom(in.Next()), in.Next()};
        for (int c = column; c < ScreenColumns && c < column + length; ++c) grid[row][c] = cell;
        break;
      }
      case 3: {  // a window scrolled by one row, up or down, a blank row coming in
        const int bottom = row + in.Below(ScreenRows - row);
        const std::uint8_t attr = in.Next();
        if (attr & 1) {
          for (int r = row; r < bottom; ++r) grid[r] = grid[r + 1];
          grid[bottom].fill(Cell{' ', attr});
        } else {
          for (int r = bottom; r > row; --r) grid[r] = grid[r - 1];
          grid[row].fill(Cell{' ', attr});
        }
        break;
      }
      case 4: {  // only the attribute of a run changes
        const std::uint8_t attr = in.Next();
        for (int c = column; c < ScreenColumns && c < column + 8; ++c) grid[row][c].attr = attr;
        break;
      }
      case 5:
      case 6:
        // The colour answer comes part-way, as after the title's first question.
        if (palette == 2 && !pc && frames > 0) {
          renderer.UsePalette(Palette::Pc);
          pc = true;
        }
        Present(renderer, term, grid, utf8, pc);
        ++frames;
        break;
      default:  // the terminal lost what it showed: the next frame draws everything
        renderer.Invalidate();
        Present(renderer, term, grid, utf8, pc);
        ++frames;
        break;
    }
  }
  Present(renderer, term, grid, utf8, pc);

  // The end of the session: colours reset, the cursor shown where asked.
  const int row = 1 + in.Below(ScreenRows);
  const int column = 1 + in.Below(ScreenColumns);
  term.Feed(renderer.Finish(row, column));
  if (!term.cursorVisible) Fail("cursor hidden after the end", row, column);
  if (term.Cursor() != std::make_pair(row, column)) Fail("cursor not where asked", row, column);
  if (term.scrolledLines != 0) Fail("the terminal scrolled at the end", row, column);
  return 0;
}
