/*
 * Draws the parts that screens share and turns menu lines into the words of their choices. A menu
 * screen opens with the title bar, which clears the screen and sets the text window, then the
 * intro, then the header. Title bar and header go back to colour 7, so the text after them is
 * plain.
 */
#include "console/furniture.h"

#include <algorithm>

#include "console/console.h"

void ShowStepTitle(Console& con, std::string_view title, const std::string& mode) {
  con.ResetTextWindow();
  con.Clear();
  if (IsColour(mode)) con.SetColor(3, 0);
  con.WriteLine("");
  con.Write(std::string(title) + " ");
  // Title, space and blocks fill 80 columns: a 10-character title gets 69 blocks. The cap keeps
  // the unsigned subtraction from wrapping on a longer title.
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
    // Both parentheses take the hotkey's colour; a '(' left unclosed would keep it on past the
    // line.
    if (c == '(' && colour) con.SetColor(14, 0);
    con.Write(std::string_view(&c, 1));
    if (c == ')' && colour) con.SetColor(7, 0);
  }
  con.WriteLine("");
}

void WriteLines(Console& con, const std::string_view* lines, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) con.WriteLine(lines[i]);
}

void ShowMenuScreen(Console& con, std::string_view title, const std::string_view* intro,
                    std::size_t lines, std::string_view header, const std::string& mode) {
  ShowStepTitle(con, title, mode);
  WriteLines(con, intro, lines);
  ShowMenuLine(con, header, mode, MenuStyle::Header);
}

std::string MenuWords(std::string_view line) {
  // The words start with the word that holds the hotkey: "Change : (F)orce level" is
  // "Force level".
  const std::size_t hotkey = line.find('(');
  std::size_t i = line.find_first_not_of(' ');
  if (hotkey != std::string_view::npos) {
    const std::size_t space = line.rfind(' ', hotkey);
    i = space == std::string_view::npos ? 0 : space + 1;
  }
  std::string words;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '(' || c == ')') continue;
    const char next = i + 1 < line.size() ? line[i + 1] : ' ';
    // The line's end counts as a space, so one trailing blank is dropped. A digit after a space
    // also ends the words: "Level 2" gives "Level".
    if (c == ' ' && (next == ' ' || (next >= '0' && next <= '9'))) break;
    words += c;
  }
  return words;
}

bool AnsweredYes(Console& con) {
  static const std::vector<Choice> yesNo = {{'Y', "Yes"}, {'N', "No"}};
  return UpperKey(con.ReadKey(yesNo)) == "Y";
}
