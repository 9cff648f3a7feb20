// Looking at the console model as the user sees it: text rows and a colour layer.
#pragma once

#include <string>
#include <vector>

#include "console/backend.h"

class Console;

// The 25 rows as UTF-8 text, trailing blanks trimmed (the full block is "█").
std::vector<std::string> TextRows(const Grid& grid);
std::vector<std::string> TextRows(const Console& con);
// One character per cell: '.' for the default colour (7 on 0), otherwise the foreground as a
// hex digit when the background is 0, or '#' for any other attribute; trailing '.' trimmed.
std::vector<std::string> ColorRows(const Grid& grid);
std::vector<std::string> ColorRows(const Console& con);
// Rows joined with line ends and numbered, for readable failure messages.
std::string Numbered(const std::vector<std::string>& rows);
// `expected` padded with empty rows to 25.
std::vector<std::string> Rows25(std::vector<std::string> expected);
