// A terminal emulator (libvterm) of a given size that frames are fed into, and what its cells
// show: for checking rendered bytes cell by cell.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <string>
#include <utility>

#include "console/backend.h"
#include "terminal/renderer.h"

// What the eye sees in a cell: the glyph, the colours after reverse video, blink, bold and
// underline. A blank has no foreground (-1), shows no blink or bold, but does show an
// underline. Colours 0-15 are the terminal's palette numbers, 16 the default foreground and
// 17 the default background.
struct Seen {
  std::uint32_t ch;
  int fg;
  int bg;
  bool blink;
  bool bold = false;
  bool underline = false;
  bool operator==(const Seen& o) const {
    return ch == o.ch && fg == o.fg && bg == o.bg && blink == o.blink && bold == o.bold &&
           underline == o.underline;
  }
};

std::string Describe(const Seen& s);

class VirtualTerminal {
 public:
  VirtualTerminal(int rows, int columns, bool utf8);
  ~VirtualTerminal();
  VirtualTerminal(const VirtualTerminal&) = delete;
  VirtualTerminal& operator=(const VirtualTerminal&) = delete;

  void Feed(const std::string& bytes);
  // (row, column) counted from 1.
  Seen At(int row, int column) const;
  // Row and column of the cursor, counted from 1.
  std::pair<int, int> Cursor() const;

  int Rows() const { return rows_; }
  int Columns() const { return columns_; }

  bool cursorVisible = true;
  bool usedAltScreen = false;
  int scrolledLines = 0;  // lines pushed off the top into the scrollback

 private:
  int rows_;
  int columns_;
  VTerm* vt_;
  VTermScreen* screen_;
};

// Without UTF-8, characters beyond ASCII are drawn as some ASCII character near them: a
// wanted glyph of AnyAscii stands for any printable ASCII glyph but the space.
inline constexpr std::uint32_t AnyAscii = 0xFFFFFFFF;

// How a cell of the grid must look on the terminal the renderer draws for.
Seen Expected(const Cell& cell, bool utf8, Palette palette, TerminalFamily family);
// Whether `got` is what `want` asks for.
bool Matches(const Seen& got, const Seen& want);
