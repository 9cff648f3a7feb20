// Looking at a screen as the user sees it, the console model's or an emulated terminal's:
// text rows and a colour layer.
#pragma once

#include <string>
#include <vector>

#include "console/backend.h"

class Console;
class VirtualTerminal;

// The 25 rows as UTF-8 text, trailing blanks trimmed (the full block is "█").
std::vector<std::string> TextRows(const Grid& grid);
std::vector<std::string> TextRows(const Console& con);
// The colour layer, one character per cell in PC colour numbers: '.' for the default colour
// (7 on 0), otherwise the foreground as a hex digit when the background is 0, or '#' for any
// other attribute; trailing '.' trimmed.
std::vector<std::string> ColorRows(const Grid& grid);
std::vector<std::string> ColorRows(const Console& con);
// The same for what a terminal shows: its default colours count as light grey on black,
// reverse video as any other attribute, and a blank by its background alone, since a
// terminal does not show the foreground of a blank.
std::vector<std::string> ColorRows(const VirtualTerminal& term);
// Rows joined with line ends and numbered, for readable failure messages.
std::string Numbered(const std::vector<std::string>& rows);
// `expected` padded with empty rows to 25.
std::vector<std::string> Rows25(std::vector<std::string> expected);
