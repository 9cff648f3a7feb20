#include "terminal/renderer.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "terminal/cp437.h"
#include "terminal/painter.h"

namespace {

constexpr std::uint8_t Block = 219;  // the full block

// ---------------------------------------------------------------------------------------------
// Glyphs

std::string Utf8(std::uint32_t cp) {
  std::string s;
  AppendUtf8(s, cp);
  return s;
}

// The nearest ASCII character of each code page 437 character outside printable ASCII, for a
// terminal that takes no UTF-8. Bytes 128-159 must never reach such a terminal: many take
// them as control codes.
constexpr std::string_view AsciiForControls =
    " \?\?\?\?\?\?*\?o\?\?\?\?\?*><|!\?\?-|^v><L-^v";  // 0-31
constexpr std::string_view AsciiForHigh =              // 128-255
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao\?--\?\?!<>"
    "###|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGpSsutFOOd8fen"
    "=+><()/~o..vn2# ";
static_assert(AsciiForControls.size() == 32);
static_assert(AsciiForHigh.size() == 128);

std::uint8_t AsciiFor(std::uint8_t code) {
  if (code < 32) return static_cast<std::uint8_t>(AsciiForControls[code]);
  if (code == 127) return '?';
  if (code >= 128) return static_cast<std::uint8_t>(AsciiForHigh[code - 128]);
  return code;
}

// Reverse video shows as the terminal's own colours swapped.
CellLook MonochromeLook(std::uint8_t code, int foreground, int background, bool blink) {
  constexpr CellLook ReverseBlank{' ', DefaultForeground, DefaultForeground};
  if (code == Block) return ReverseBlank;
  code = AsciiFor(code);
  const bool reverse = background != 0;
  if (code == ' ') return reverse ? ReverseBlank : CellLook{};
  CellLook look{code,  DefaultForeground, DefaultBackground,
                blink, foreground >= 8,   !reverse && (foreground & 7) == 1};
  if (reverse) std::swap(look.fg, look.bg);
  return look;
}

}  // namespace

Renderer::Renderer(RendererOptions options)
    : options_(options),
      vt_(options.family != TerminalFamily::Ecma48),
      ascii_(!options.utf8 || vt_) {
  for (int code = 0; code < 256; ++code) {
    std::string g;
    if (code >= 32 && code < 127) {
      g = std::string(1, static_cast<char>(code));
    } else if (!ascii_) {
      std::uint32_t cp = UnicodeFromCp437(static_cast<std::uint8_t>(code));
      bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
      g = control ? std::string(" ") : Utf8(cp);
    } else {
      g = "?";
    }
    glyphs_[code] = MakeGlyphText(g);
  }
  FillLookTables();
}

// A glyph's look depends on its code only through the glyph drawn, and the full block is the
// one code that some terminals draw as a blank.
void Renderer::FillLookTables() {
  for (int code = 0; code < 256; ++code) {
    drawnGlyph_[code] = LookOf(Cell{static_cast<std::uint8_t>(code), 7}).glyph;
  }
  for (int attr = 0; attr < 256; ++attr) {
    const auto a = static_cast<std::uint8_t>(attr);
    glyphLook_[attr] = LookOf(Cell{'A', a});
    blankLook_[attr] = LookOf(Cell{' ', a});
    blockLook_[attr] = LookOf(Cell{Block, a});
  }
}

// Rows are mostly runs of like cells: a look is worked out once per run.
void Renderer::LookAtRow(int r) {
  const auto& cells = next_[r];
  auto& looks = looks_[r];
  auto alike = [](const Cell& a, const Cell& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  int lastShowing = 0;  // the last column whose look is not the blank's, from 1
  for (int c = 0; c < ScreenColumns;) {
    int end = c + 1;
    while (end < ScreenColumns && alike(cells[end], cells[c])) ++end;
    const CellLook look = QuickLookOf(cells[c]);
    std::fill(looks.begin() + c, looks.begin() + end, look);
    if (look != blank_) lastShowing = end;
    c = end;
  }
  blankFrom_[r] = lastShowing + 1;
}

CellLook Renderer::QuickLookOf(const Cell& cell) const {
  if (cell.ch == Block) return blockLook_[cell.attr];
  const std::uint8_t glyph = drawnGlyph_[cell.ch];
  if (glyph == ' ') return blankLook_[cell.attr];
  CellLook look = glyphLook_[cell.attr];
  look.glyph = glyph;
  return look;
}

// In the terminal's palette the default attribute and background 0 are the terminal's own
// colours; in the PC's palette they are light grey and black like every other colour.
CellLook Renderer::LookOf(const Cell& cell) const {
  int f = cell.attr & 15;
  int b = (cell.attr >> 4) & 7;
  const bool own = palette_ == Palette::Terminal;
  bool plain = f == 7 && b == 0;
  auto fg = static_cast<std::int8_t>(plain && own ? DefaultForeground : f);
  auto bg = static_cast<std::int8_t>(b == 0 && own ? DefaultBackground : b);
  std::uint8_t code = cell.ch;
  if (code == 0 || code == 255) code = ' ';
  const bool blink = (cell.attr & 128) != 0;
  if (vt_) return MonochromeLook(code, f, b, blink);
  if (!options_.utf8) {
    if (code == Block) return CellLook{' ', DefaultForeground, fg, false};
    code = AsciiFor(code);
  }
  if (code == ' ') return CellLook{' ', DefaultForeground, bg, false};
  return CellLook{code, fg, bg, blink};
}

// Rows are compared as bytes.
static_assert(std::has_unique_object_representations_v<Cell>);

RowSet Renderer::ChangedRows(const Grid& grid, RowSet written) const {
  if (!haveNext_) return RowSet().set();
  RowSet changed;
  ForEachRow(written, [&](int r) {
    if (!SameBytes(grid[r], next_[r])) changed.set(r);
  });
  return changed;
}

void Renderer::Take(const Grid& grid, RowSet changed) {
  ForEachRow(changed, [&](int r) { next_[r] = grid[r]; });
  haveNext_ = true;
  stale_ |= changed;
}

const std::string& Renderer::Frame(const Grid& grid) {
  Take(grid, ChangedRows(grid, RowSet().set()));
  return Frame();
}

const std::string& Renderer::Frame() {
  frame_.clear();
  if (!haveNext_) return frame_;
  // Only the rows that changed since the last frame are looked at again.
  ForEachRow(stale_, [&](int r) { LookAtRow(r); });
  pending_ |= stale_;
  stale_.reset();
  if (valid_ && pending_.none()) return frame_;
  if (!valid_) {
    // The whole window is erased, in black once the PC's palette is in force.
    frame_.append(HideCursor(options_.family))
        .append("\x1b[")
        .append(blank_.bg == 0 ? ";40" : "")
        .append("m\x1b[H\x1b[2J");
    // Field by field: a whole TerminalState made to be copied would take 12 KB of the stack in
    // every frame, and the frames below it on pages of their own.
    for (auto& row : terminal_.shown) row.fill(blank_);
    terminal_.row = 1;
    terminal_.column = 1;
    terminal_.pen = TerminalPen{};
    terminal_.pen.bg = blank_.bg;
    pending_.set();
    valid_ = true;
  }
  // In a window of 24 rows, the frame is the rows shown, from the window's top.
  const int skipped = firstRow_ - 1;
  std::array<int, ScreenRows> lineFrom{};
  std::copy(blankFrom_.begin() + skipped, blankFrom_.end(), lineFrom.begin());
  const BlankTails tails = FindBlankTails(lineFrom, rows_);
  Painter painter(terminal_, looks_.data() + skipped, rows_, glyphs_, blank_, tails,
                  pending_ >> skipped, options_.family, frame_);
  pending_.reset();
  painter.PaintFrame();
  return frame_;
}

void Renderer::Invalidate() {
  valid_ = false;
}

void Renderer::ShowRows(int first, int count) {
  if (first == firstRow_ && count == rows_) return;
  firstRow_ = first;
  rows_ = count;
  Invalidate();
}

// What the terminal shows stays known: the next frame draws every cell whose look changed.
// A terminal without colours keeps its own.
void Renderer::UsePalette(Palette palette) {
  if (palette == palette_ || vt_) return;
  palette_ = palette;
  // What an erase leaves: black in the PC's palette, where the terminal erases in the
  // background set; the terminal's own background where it does not.
  const bool black = palette == Palette::Pc && options_.backgroundErase;
  blank_ = CellLook{' ', DefaultForeground, black ? std::int8_t{0} : DefaultBackground, false};
  FillLookTables();
  stale_.set();
}

std::string Renderer::Finish(int row, int column) {
  if (palette_ == Palette::Pc && haveNext_) {
    // The shell goes on in the user's colours, below a screen in them too: the text stays,
    // its colours go, and the black beyond the 80x25 screen with them.
    for (auto& cells : next_) {
      for (Cell& cell : cells) cell.attr = 7;
    }
    UsePalette(Palette::Terminal);
    Invalidate();
  }
  std::string out = Frame();
  row = std::clamp(row, 1, rows_);
  column = std::clamp(column, 1, ScreenColumns);
  terminal_.pen = TerminalPen{};
  terminal_.row = row;
  terminal_.column = column;
  return out + "\x1b[0m" + CursorPosition(row, column) + ShowCursor(options_.family);
}
