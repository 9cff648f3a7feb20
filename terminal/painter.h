// Paints one frame: the bytes that take the terminal from the looks it shows to the looks
// wanted, drawing only the cells that differ, by the cheapest mix of cursor moves, erases and
// scrolls the terminal understands.
#pragma once

#include <array>
#include <string>

#include "console/backend.h"
#include "terminal/terminal_model.h"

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
  // A frame under way: the ways tried and the moves weighed (painter.cpp).
  class Work;

  TerminalState& state_;
  const LookRow* want_;
  int rows_;
  const GlyphBytes& glyphs_;
  CellLook blank_;
  const BlankTails& tails_;
  RowSet mayDiffer_;
  TerminalFamily family_;
  std::string& out_;
};
