// How the terminal's window shows the 80x25 screen: all of it; in a window of 24 rows the 24
// rows that matter; in a smaller one, a notice asking for a larger window. Sizes and rows in,
// views and bytes out: nothing here touches the terminal.
#pragma once

#include <array>
#include <string>

#include "console/backend.h"
#include "terminal/terminal_model.h"

enum class WindowView {
  Whole,     // rows 1-25
  FromRow2,  // rows 2-25, in a window of 24 rows
  ToRow24,   // rows 1-24, in a window of 24 rows
  Notice,    // nothing of the screen: the notice
};

// The window's size as the terminal reports it; 0 rows or columns when it cannot say.
struct WindowSize {
  int rows = 0;
  int columns = 0;
};

// The view a window of `size` takes of a screen whose row 1 is blank (`topBlank`) or whose row
// 25 is (`bottomBlank`), coming from view `current`. A window of unknown size shows all.
WindowView ChooseView(WindowSize size, bool topBlank, bool bottomBlank, WindowView current);
// The first row of the screen that `view` shows, and how many it shows.
int FirstRowShown(WindowView view);
int RowsShown(WindowView view);
// The window's row that shows row `row` of the screen in `view`, or the nearest.
int WindowRow(WindowView view, int row);

// Bytes that clear the terminal and ask for a larger window, wrapped to fit `rows` x `columns`,
// and say how to end the run. The renderer must be invalidated before its next frame.
std::string SmallTerminalNotice(int rows, int columns,
                                TerminalFamily family = TerminalFamily::Ecma48);

// Which rows of the screen show anything (a glyph, or a background of its own), kept up to
// date row by row, and the row below the last of them: where a stopped or killed run leaves
// the cursor.
class ShownRows {
 public:
  void Update(int row, const std::array<Cell, ScreenColumns>& cells);  // row 1-25
  bool Shows(int row) const { return shows_[row - 1]; }
  // 1 for a blank screen; 25 at most.
  int RowBelow() const;

 private:
  std::array<bool, ScreenRows> shows_{};
};
