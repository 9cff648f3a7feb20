// The title sequence: the colour-or-monochrome question and the animated title.
#pragma once

#include <string>
#include <string_view>

class Console;

// Returns the display mode, "C" or "M".
std::string RunIntro(Console& con);
// Slides `text` in letter by letter from its right end; its first letter settles at (row, column).
void SlideInText(Console& con, int row, int column, std::string_view text, double delay);
