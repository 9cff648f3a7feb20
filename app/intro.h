// The title sequence: the colour-or-monochrome question and the animated title.
#pragma once

#include <string>
#include <string_view>

class Console;

// What the colour question gives for every key but its two letters: colour, or monochrome
// for a user who asked for no colour unless chosen (NO_COLOR), for whom only C chooses colour.
enum class DisplayDefault { Colour, Monochrome };

// Returns the display mode, "C" or "M".
std::string RunIntro(Console& con, DisplayDefault byDefault = DisplayDefault::Colour);
// Slides `text` in letter by letter from its right end; its first letter settles at (row, column).
void SlideInText(Console& con, int row, int column, std::string_view text, double delay);
