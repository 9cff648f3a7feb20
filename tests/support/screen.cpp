#include "support/screen.h"

#include <cstdio>

#include "console/console.h"

namespace {

std::string Utf8(const Cell& cell) {
  if (cell.ch == static_cast<std::uint8_t>(FullBlock)) return "\xE2\x96\x88";
  if (cell.ch < 32 || cell.ch > 126) return "?";
  return std::string(1, static_cast<char>(cell.ch));
}

void TrimRight(std::string& s, char c) {
  while (!s.empty() && s.back() == c) s.pop_back();
}

}  // namespace

std::vector<std::string> TextRows(const Grid& grid) {
  std::vector<std::string> rows;
  for (const auto& row : grid) {
    std::string text;
    for (const Cell& cell : row) text += Utf8(cell);
    TrimRight(text, ' ');
    rows.push_back(text);
  }
  return rows;
}

std::vector<std::string> TextRows(const Console& con) {
  return TextRows(con.Cells());
}

std::vector<std::string> ColorRows(const Grid& grid) {
  std::vector<std::string> rows;
  for (const auto& row : grid) {
    std::string layer;
    for (const Cell& cell : row) {
      if (cell.attr == 7) {
        layer += '.';
      } else if (cell.attr < 16) {
        layer += "0123456789abcdef"[cell.attr];
      } else {
        layer += '#';
      }
    }
    TrimRight(layer, '.');
    rows.push_back(layer);
  }
  return rows;
}

std::vector<std::string> ColorRows(const Console& con) {
  return ColorRows(con.Cells());
}

std::string Numbered(const std::vector<std::string>& rows) {
  std::string out;
  char number[24];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::snprintf(number, sizeof number, "%2zu|", i + 1);
    out += number + rows[i] + "\n";
  }
  return out;
}

std::vector<std::string> Rows25(std::vector<std::string> expected) {
  expected.resize(ScreenRows, "");
  return expected;
}
