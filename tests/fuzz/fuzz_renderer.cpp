// Fuzz target for the terminal renderer: random grids and edits replayed through the renderer
// into a terminal emulator (libvterm). After every frame the emulator must show the grid, with
// nothing scrolled, nothing drawn outside 80x25 and the cursor hidden; a second frame of the
// same grid sends nothing. Aborts when any of that breaks.
//
// The first byte chooses the charset and whether the emulator is larger than the screen; the
// rest is read as operations of a few bytes each (edit cells, fill a run, scroll rows, present,
// start afresh as after a resize, end the session).

#include <vterm.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "terminal/cp437.h"
#include "terminal/renderer.h"

namespace {

constexpr std::uint8_t Block = 219;

[[noreturn]] void Fail(const char* what, int row, int column) {
  std::fprintf(stderr, "renderer: %s at (%d,%d)\n", what, row, column);
  std::abort();
}

// What the eye sees in a cell: the glyph, the colours after reverse video and blink. A blank has
// no foreground (-1); 16 and 17 are the terminal's default foreground and background.
struct Seen {
  std::uint32_t ch;
  int fg;
  int bg;
  bool blink;
  bool operator==(const Seen& o) const {
    return ch == o.ch && fg == o.fg && bg == o.bg && blink == o.blink;
  }
};

// Without UTF-8 a glyph beyond ASCII is drawn as some printable ASCII character.
constexpr std::uint32_t AnyAscii = 0xFFFFFFFF;

class Emulator {
 public:
  Emulator(int rows, int columns, bool utf8) : rows_(rows), columns_(columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, utf8 ? 1 : 0);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
      auto* self = static_cast<Emulator*>(user);
      if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible = val->boolean;
      if (prop == VTERM_PROP_ALTSCREEN && val->boolean) self->usedAltScreen = true;
      return 1;
    };
    callbacks_.sb_pushline = [](int, const VTermScreenCell*, void* user) {
      ++static_cast<Emulator*>(user)->scrolledLines;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  Seen At(int row, int column) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    auto colour = [](const VTermColor& c) {
      if (VTERM_COLOR_IS_DEFAULT_FG(&c)) return 16;
      if (VTERM_COLOR_IS_DEFAULT_BG(&c)) return 17;
      return VTERM_COLOR_IS_INDEXED(&c) ? static_cast<int>(c.indexed.idx) : -2;
    };
    int fg = colour(cell.fg);
    int bg = colour(cell.bg);
    if (cell.attrs.reverse) std::swap(fg, bg);
    const std::uint32_t ch = cell.chars[0] == 0 ? ' ' : cell.chars[0];
    if (ch == ' ') return Seen{' ', -1, bg, false};
    return Seen{ch, fg, bg, cell.attrs.blink != 0};
  }

  std::pair<int, int> Cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row + 1, pos.col + 1};
  }

  int Rows() const { return rows_; }
  int Columns() const { return columns_; }

  bool cursorVisible = true;
  bool usedAltScreen = false;
  int scrolledLines = 0;

 private:
  int rows_;
  int columns_;
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
};

// How a grid cell must look: the default attribute in the terminal's own colours, background 0
// as the default background, the block as U+2588 or a reverse-video space, colours as the
// terminal numbers them.
Seen Expected(const Cell& cell, bool utf8) {
  constexpr int Ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int f = cell.attr & 15;
  const int b = (cell.attr >> 4) & 7;
  const bool plain = f == 7 && b == 0;
  const int fg = plain ? 16 : (f & 8) + Ansi[f & 7];
  const int bg = b == 0 ? 17 : Ansi[b];
  if (cell.ch == Block && !utf8) return Seen{' ', -1, fg, false};
  if (cell.ch == 0 || cell.ch == ' ' || cell.ch == 255) return Seen{' ', -1, bg, false};
  std::uint32_t ch = cell.ch;
  if (cell.ch >= 128 || cell.ch < 32 || cell.ch == 127)
    ch = utf8 ? UnicodeFromCp437(cell.ch) : AnyAscii;
  return Seen{ch, fg, bg, (cell.attr & 128) != 0};
}

bool Matches(const Seen& got, const Seen& want) {
  if (want.ch != AnyAscii) return got == want;
  return got.ch > ' ' && got.ch < 127 && got.fg == want.fg && got.bg == want.bg &&
         got.blink == want.blink;
}

void CheckShows(const Emulator& term, const Grid& grid, bool utf8) {
  for (int r = 1; r <= term.Rows(); ++r) {
    for (int c = 1; c <= term.Columns(); ++c) {
      const bool inside = r <= ScreenRows && c <= ScreenColumns;
      const Seen want = inside ? Expected(grid[r - 1][c - 1], utf8) : Seen{' ', -1, 17, false};
      if (!Matches(term.At(r, c), want)) Fail("cell differs from the grid", r, c);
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

void Present(Renderer& renderer, Emulator& term, const Grid& grid, bool utf8) {
  const std::string bytes = renderer.Frame(grid);
  if (!utf8) {
    for (char b : bytes)
      if (static_cast<unsigned char>(b) >= 0x80) Fail("byte beyond ASCII without UTF-8", 0, 0);
  }
  term.Feed(bytes);
  CheckShows(term, grid, utf8);
  if (!renderer.Frame(grid).empty()) Fail("an unchanged frame sent bytes", 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const std::uint8_t setup = in.Next();
  const bool utf8 = (setup & 1) != 0;
  const bool larger = (setup & 2) != 0;
  Emulator term(larger ? 30 : ScreenRows, larger ? 100 : ScreenColumns, utf8);
  // Whatever a shell left behind: text everywhere and colours still set.
  std::string junk;
  for (int r = 1; r <= term.Rows(); ++r)
    junk += "\x1b[" + std::to_string(r) + ";1H\x1b[3" + std::to_string(r % 8) + "mleft over";
  term.Feed(junk + "\x1b[44;5;7m");
  term.scrolledLines = 0;

  Renderer renderer(RendererOptions{utf8});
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
        Present(renderer, term, grid, utf8);
        ++frames;
        break;
      default:  // the terminal lost what it showed: the next frame draws everything
        renderer.Invalidate();
        Present(renderer, term, grid, utf8);
        ++frames;
        break;
    }
  }
  Present(renderer, term, grid, utf8);

  // The end of the session: colours reset, the cursor shown where asked.
  const int row = 1 + in.Below(ScreenRows);
  const int column = 1 + in.Below(ScreenColumns);
  term.Feed(renderer.Finish(row, column));
  if (!term.cursorVisible) Fail("cursor hidden after the end", row, column);
  if (term.Cursor() != std::make_pair(row, column)) Fail("cursor not where asked", row, column);
  if (term.scrolledLines != 0) Fail("the terminal scrolled at the end", row, column);
  return 0;
}
