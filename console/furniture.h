// The title bar and the menu lines that give every screen of the program its look.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/backend.h"
#include "console/console.h"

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

// The title bar, the lines of text below it and the menu's header: how every menu screen opens.
void ShowMenuScreen(Console& con, std::string_view title, const std::string_view* intro,
                    std::size_t lines, std::string_view header, const std::string& mode);
template <std::size_t N>
void ShowMenuScreen(Console& con, std::string_view title, const std::string_view (&intro)[N],
                    std::string_view header, const std::string& mode) {
  ShowMenuScreen(con, title, intro, N, header, mode);
}

// ---- Answers ----

// What a menu line calls its choice: the line without the hotkey's parentheses, from the word
// that holds the hotkey to the columns beside it ("(L)ight Body Armor     " gives "Light Body
// Armor", "MAS(K)s        1.0k" "MASKs", "H(y)drographic 4  " "Hydrographic").
std::string MenuWords(std::string_view line);

// The choices of a menu whose table rows have a `key` and the line shown for each.
template <typename Row, std::size_t N>
std::vector<Choice> MenuChoices(const Row (&table)[N], std::string_view Row::*line) {
  std::vector<Choice> choices;
  for (const Row& row : table) choices.push_back({row.key, MenuWords(row.*line)});
  return choices;
}

// Finds the row of a table whose key is `key`.
template <typename Row, std::size_t N>
constexpr const Row* FindByKey(const Row (&table)[N], char key) {
  for (const Row& row : table) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

// Reads keys until one chooses a row of `table` ("a"-"z" taken as "A"-"Z") and returns that
// row; any other key is read over. `afterEachKey` runs after every key, chosen or not.
template <typename Row, std::size_t N, typename AfterEachKey>
const Row& ReadMenuChoice(Console& con, const Row (&table)[N], const std::vector<Choice>& offer,
                          AfterEachKey afterEachKey) {
  for (;;) {
    const char key = UpperKey(con.ReadKey(offer))[0];
    afterEachKey();
    if (const Row* row = FindByKey(table, key)) return *row;
  }
}
template <typename Row, std::size_t N>
const Row& ReadMenuChoice(Console& con, const Row (&table)[N], const std::vector<Choice>& offer) {
  return ReadMenuChoice(con, table, offer, [] {});
}

// A (y/N) question: only "Y" or "y" is yes, every other key no.
bool AnsweredYes(Console& con);
