// The title bar and the menu lines that give every screen of the program its look.
#pragma once

#include <string>
#include <string_view>

class Console;

enum class MenuStyle { Item = 0, Header = 1 };

// Any value but 1 is an item line.
inline MenuStyle MenuStyleFromValue(int value) {
  return value == 1 ? MenuStyle::Header : MenuStyle::Item;
}

// In monochrome ("M") no colour is ever changed.
inline bool IsColour(const std::string& mode) { return mode == "C"; }

void ShowStepTitle(Console& con, std::string_view title, const std::string& mode);
void ShowMenuLine(Console& con, std::string_view text, const std::string& mode, MenuStyle style);
