/*
 * Fits the 80x25 screen into the terminal's window, or replaces it with a wrapped notice. The view
 * chosen from the window's size and the blank outer rows is the input of the functions that
 * translate screen rows into window rows. Only ShownRows keeps state, so the caller must hand the
 * current view back at each choice.
 */
#include "terminal/window_view.h"

#include <algorithm>
#include <vector>

#include "terminal/painter.h"

// 80x24 is the size most terminals open with, and the screen keeps row 1 blank on every step
// and row 25 blank nearly always: such a window shows the other 24 rows, and keeps to the
// view it has while both are blank, as a change of view redraws the whole screen.
WindowView ChooseView(WindowSize size, bool topBlank, bool bottomBlank, WindowView current) {
  if (size.rows <= 0 || size.columns <= 0) return WindowView::Whole;
  if (size.columns < ScreenColumns || size.rows < ScreenRows - 1) return WindowView::Notice;
  if (size.rows >= ScreenRows) return WindowView::Whole;
  // Tested before topBlank, or a window at rows 1-24 would jump to rows 2-25 whenever both outer
  // rows are blank.
  if (current == WindowView::ToRow24 && bottomBlank) return WindowView::ToRow24;
  if (topBlank) return WindowView::FromRow2;
  if (bottomBlank) return WindowView::ToRow24;
  return WindowView::Notice;
}

int FirstRowShown(WindowView view) {
  return view == WindowView::FromRow2 ? 2 : 1;
}

int RowsShown(WindowView view) {
  return view == WindowView::Whole ? ScreenRows : ScreenRows - 1;
}

int WindowRow(WindowView view, int row) {
  // In FromRow2, row 25 gives 24, while the hidden row 1 gives 0 and is clamped to 1.
  return std::clamp(row - (FirstRowShown(view) - 1), 1, RowsShown(view));
}

std::string SmallTerminalNotice(int rows, int columns, TerminalFamily family) {
  // At least one column, as the cutting loop below would never shorten a line with zero.
  rows = std::max(rows, 1);
  columns = std::max(columns, 1);
  const std::string paragraphs[] = {"teamcost needs at least 80 columns and 24 rows.",
                                    "This window has " + std::to_string(columns) + " columns and " +
                                        std::to_string(rows) + " rows; please enlarge it.",
                                    "Ctrl+C ends the run."};
  std::vector<std::string> lines;
  for (const std::string& text : paragraphs) {
    std::string line;
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t end = text.find(' ', i);
      if (end == std::string::npos) end = text.size();
      std::string word = text.substr(i, end - i);
      i = end + 1;
      if (!line.empty() && line.size() + 1 + word.size() > static_cast<std::size_t>(columns)) {
        lines.push_back(line);
        line.clear();
      }
      if (!line.empty()) line += ' ';
      line += word;
      // A word wider than the window is cut: at 5 columns "teamcost" gives "teamc", and "ost"
      // stays to start the next line.
      while (line.size() > static_cast<std::size_t>(columns)) {
        lines.push_back(line.substr(0, columns));
        line.erase(0, columns);
      }
    }
    if (!line.empty()) lines.push_back(line);
  }
  std::string out = std::string(HideCursor(family)) + "\x1b[0m\x1b[H\x1b[2J";
  // Lines beyond the window's height are dropped, the last paragraph first.
  for (int r = 0; r < rows && r < static_cast<int>(lines.size()); ++r) {
    out += CursorPosition(r + 1, 1) + lines[r];
  }
  return out;
}

void ShownRows::Update(int row, const std::array<Cell, ScreenColumns>& cells) {
  shows_[row - 1] = std::any_of(cells.begin(), cells.end(), [](const Cell& cell) {
    const bool blankGlyph = cell.ch == ' ' || cell.ch == 0 || cell.ch == 255;
    // Bits 4-6 are the background; the foreground and bit 7 don't make a blank count as shown.
    return !blankGlyph || (cell.attr & 0x70) != 0;
  });
}

int ShownRows::RowBelow() const {
  for (int r = ScreenRows; r >= 1; --r) {
    if (shows_[r - 1]) return std::min(r + 1, ScreenRows);
  }
  return 1;
}
