// The title bar and the menu lines that give every screen of the program its look.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class Console;

enum class MenuStyle { Item = 0, Header = 1 };

// In monochrome ("M") no colour is ever changed.
inline bool IsColour(const std::string& mode) {
  return mode == "C";
}

void ShowStepTitle(Console& con, std::string_view title, const std::string& mode);
void ShowMenuLine(Console& con, std::string_view text, const std::string& mode, MenuStyle style);

// Writes a block of text, each line with Console::WriteLine.
void WriteLines(Console& con, const std::string_view* lines, std::size_t count);
template <std::size_t N>
void WriteLines(Console& con, const std::string_view (&lines)[N]) {
  WriteLines(con, lines, N);
}
