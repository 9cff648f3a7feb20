/*
 * Draws the title bar and menu lines through Console, changing colours only in colour mode and
 * returning to 7 on 0 afterwards.
 */
#include "console/furniture.h"

#include <algorithm>

#include "console/console.h"

void ShowStepTitle(Console& con, std::string_view title, const std::string& mode) {
  // The window is reset first so that Clear reaches the whole screen.
  con.ResetTextWindow();
  con.Clear();
  if (IsColour(mode)) con.SetColor(3, 0);
  con.WriteLine("");
  con.Write(std::string(title) + " ");
  // Title, space and blocks fill 80 columns: 20 + 1 + 59.
  const std::size_t blocks = 79 - std::min<std::size_t>(title.size(), 79);
  con.WriteLine(std::string(blocks, FullBlock));
  if (IsColour(mode)) con.SetColor(7, 0);
  con.SetTextWindow(4, 24);
}

void ShowMenuLine(Console& con, std::string_view text, const std::string& mode, MenuStyle style) {
  const bool colour = IsColour(mode);
  if (style == MenuStyle::Header) {
    if (colour) con.SetColor(9, 0);
    con.WriteLine(text);
    if (colour) con.SetColor(7, 0);
    return;
  }
  for (char c : text) {
    // Colour is set before "(" and restored after ")", so both brackets are highlighted.
    if (c == '(' && colour) con.SetColor(14, 0);
    con.Write(std::string_view(&c, 1));
    if (c == ')' && colour) con.SetColor(7, 0);
  }
  con.WriteLine("");
}

void WriteLines(Console& con, const std::string_view* lines, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) con.WriteLine(lines[i]);
}
