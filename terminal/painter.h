// Paints one frame: the bytes that take the terminal from the looks it shows to the looks
// wanted, drawing only the cells that differ, by the cheapest mix of cursor moves, erases and
// scrolls the terminal understands.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "console/backend.h"

// What a terminal understands, as TERM names it.
enum class TerminalFamily {
  Ecma48,  // ECMA-48 with xterm's colours and modes: every other terminal
  Vt100,   // vt100*, vt102*: CUP, CUU/CUD/CUF/CUB, CR, LF, BS, EL, ED, DECSTBM, IND, RI and
           // SGR 0/1/4/5/7; no colours, no DECTCEM, no UTF-8
  Vt220,   // vt220*, vt320*: the same, and the cursor can be hidden (DECTCEM)
};

// Colours as the terminal shows them: 0-15 are the palette, the other two the terminal's own.
inline constexpr std::int8_t DefaultForeground = 16;
inline constexpr std::int8_t DefaultBackground = 17;

// How a cell looks on the terminal. Cells that look alike compare equal: a blank has no
// foreground, so a space needs no redraw when only its foreground changes. In reverse video
// on a terminal without colours, the foreground is DefaultBackground and the background
// DefaultForeground.
struct CellLook {
  std::uint8_t glyph = ' ';            // code page 437 code as drawn; blanks are ' '
  std::int8_t fg = DefaultForeground;  // DefaultForeground for blanks
  std::int8_t bg = DefaultBackground;
  bool blink = false;      // false for blanks
  bool bold = false;       // false for blanks
  bool underline = false;  // false for blanks
  // Looks are compared by the thousand in every frame: as their bytes, all at once.
  bool operator==(const CellLook& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
  bool operator!=(const CellLook& o) const { return !(*this == o); }
};

static_assert(std::has_unique_object_representations_v<CellLook>);

// The terminal's graphic rendition as far as the painter uses it.
struct TerminalPen {
  std::int8_t fg = DefaultForeground;  // 0-15 or DefaultForeground
  std::int8_t bg = DefaultBackground;  // 0-7 or DefaultBackground
  bool blink = false;
  bool reverse = false;
  bool bold = false;
  bool underline = false;
  bool operator==(const TerminalPen& o) const {
    return fg == o.fg && bg == o.bg && blink == o.blink && reverse == o.reverse && bold == o.bold &&
           underline == o.underline;
  }
  bool operator!=(const TerminalPen& o) const { return !(*this == o); }
};

using LookRow = std::array<CellLook, ScreenColumns>;
using LookGrid = std::array<LookRow, ScreenRows>;

// What is known of the terminal between frames.
struct TerminalState {
  LookGrid shown{};
  int row = 1;     // 1-25
  int column = 1;  // 1-80, or 0 after a write in column 80 (pending wrap or column 81)
  TerminalPen pen{};
};

// The bytes that draw a glyph: an ASCII character, or the UTF-8 of a code page 437 character.
struct GlyphText {
  char bytes[3] = {};
  std::uint8_t size = 0;
};
// The glyph drawn by `bytes`, three at most.
GlyphText MakeGlyphText(std::string_view bytes);
// The bytes of each glyph a look can hold, by code page 437 code.
using GlyphBytes = std::array<GlyphText, 256>;

// Whether `size` bytes, a multiple of eight, are the same at `a` and at `b`. Rows are compared
// many times a frame: a word at a time in line, as a call into the C library for each would
// touch its code after every sleep.
inline bool SameBytes(const void* a, const void* b, std::size_t size) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  std::uint64_t differ = 0;
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t u;
    std::uint64_t v;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    differ |= u ^ v;
  }
  return differ == 0;
}
template <typename Row>
bool SameBytes(const Row& a, const Row& b) {
  static_assert(std::has_unique_object_representations_v<Row> && sizeof(Row) % 8 == 0);
  return SameBytes(&a, &b, sizeof(Row));
}

// Where the wanted frame turns blank for good: per row, and for the whole frame as a cell
// index (row-major, from 0).
struct BlankTails {
  std::array<int, ScreenRows> lineFrom{};  // first column of the blank end of each row, or 81
  int screenFrom = ScreenRows * ScreenColumns;
};
// From the first column of the blank end of each of the frame's first `rows` rows (81 for
// none), the tails of the frame.
BlankTails FindBlankTails(const std::array<int, ScreenRows>& lineFrom, int rows = ScreenRows);

// CUP: the cursor to (row, column), the defaults left out.
std::string CursorPosition(int row, int column);

class Painter {
 public:
  // Paints over `state`, which it keeps up to date, towards the `rows` rows from `want` on
  // (25, or 24 in a window of 24 rows), appending the bytes to `out`. Rows not in `mayDiffer`
  // are known to show as wanted. `blank` is how an erased cell looks; `tails` are those of
  // `want`.
  Painter(TerminalState& state, const LookRow* want, int rows, const GlyphBytes& glyphs,
          const CellLook& blank, const BlankTails& tails, RowSet mayDiffer, TerminalFamily family,
          std::string& out);

  // Draws the frame, first moving a band of rows up or down when the terminal does that more
  // cheaply than drawing them again, as for a scrolling text window.
  void PaintFrame();
  // Moves the cursor to (row, column), where `target` is to be drawn next, by the cheapest
  // mix of relative and absolute moves, or by writing again cells the terminal already shows.
  void MoveTo(int row, int column, const CellLook& target);

 private:
  // A band of rows [top, bottom] whose contents move up by `rows` (down when negative).
  struct Shift {
    int top = 0;
    int bottom = 0;
    int rows = 0;
  };
  // Where a try of one way began: what to put back when the way is not kept.
  struct Mark {
    std::size_t out;
    std::size_t log;
    TerminalPen pen;
    int row;
    int column;
    RowSet mayDiffer;
    int outerTry;
  };
  // Bytes of a move being weighed. No move worth weighing is long: the first one weighed, a
  // CUP (8 bytes at most) and an SGR (17), bounds every other, so 32 bytes hold any that can
  // win, and one that outgrows them counts as too long.
  class MoveBytes {
   public:
    std::size_t size() const { return size_ <= sizeof data_ ? size_ : SIZE_MAX; }
    void push_back(char c) {
      if (size_ < sizeof data_) data_[size_] = c;
      size_ = std::min(size_ + 1, sizeof data_ + 1);
    }
    std::string_view view() const { return {data_, std::min(size_, sizeof data_)}; }

   private:
    char data_[32] = {};
    std::size_t size_ = 0;
  };
  // What a way did: the rows it changed as they are after it, its bytes, where it left off.
  struct Way {
    std::vector<std::pair<int, LookRow>> rows;
    std::string out;
    TerminalPen pen;
    int row;
    int column;
    RowSet mayDiffer;
  };

  void Paint(int from, int to, bool eraseScreen, bool eraseLines);
  Shift FindShift() const;
  void ScrollBand(const Shift& band);
  void SetPen(const TerminalPen& pen);
  void Put(int row, int column, const CellLook& look);
  void EraseLine(int row, int column);
  void EraseScreen(int row, int column);
  void BlankFrom(int index);
  void ConsiderAcross(const MoveBytes& prefix, int from, int row, int column,
                      const CellLook& target);
  void ConsiderRewriting(MoveBytes bytes, int row, int from, int to, const CellLook& target);
  void Consider(const MoveBytes& bytes, const TerminalPen& pen, const CellLook& target);

  const CellLook& Want(int row, int column) const { return want_[row - 1][column - 1]; }
  int CellCount() const { return rows_ * ScreenColumns; }
  bool RowShowsAsWanted(int row) const;
  // The first column index (from 0) in [from, to) of `row` that does not show as wanted, or
  // `to`.
  int NextDifference(int row, int from, int to) const;
  const CellLook& Shown(int row, int column) const { return state_->shown[row - 1][column - 1]; }
  // Row `row` of what the terminal shows, about to change.
  LookRow& ChangeRow(int row);
  std::string_view Glyph(const CellLook& look) const {
    const GlyphText& glyph = (*glyphs_)[look.glyph];
    return {glyph.bytes, glyph.size};
  }

  // Tries two ways on from here and keeps the one that sends fewer bytes; the second when
  // they cost the same. Each runs over the same state: what the first changed is put back
  // before the second runs, row by row.
  template <typename First, typename Second>
  void KeepCheaper(First first, Second second);
  Mark Begin();
  Way Record(const Mark& start) const;
  void RollBack(const Mark& start);
  void End(const Mark& start);
  void Apply(const Way& way);

  TerminalState* state_;
  const LookRow* want_;
  int rows_;
  const GlyphBytes* glyphs_;
  CellLook blank_;
  const BlankTails* tails_;
  RowSet mayDiffer_;
  bool offCodes_;   // SGR can turn single attributes off
  bool ecmaMoves_;  // CHA, VPA, CNL and CPL can move the cursor
  std::string& out_;
  // The best move found so far by MoveTo.
  MoveBytes best_;
  std::size_t bestCost_ = SIZE_MAX;
  TerminalPen bestPen_;
  // Rows as they were before the tries under way changed them, latest last; the try that
  // saved each row last, so that a try saves a row once.
  std::vector<std::pair<int, LookRow>> log_;
  std::array<int, ScreenRows> savedIn_{};
  // The most bytes the way under way may come to and still be kept: past it, the rest of it
  // is not worked out, as it will not be kept.
  std::size_t budget_ = SIZE_MAX;
  int depth_ = 0;  // tries under way
  int try_ = 0;    // the innermost try, 0 for none
  int tries_ = 0;  // tries begun
};
