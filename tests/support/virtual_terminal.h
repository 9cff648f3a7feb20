// A terminal emulator (libvterm) that bytes are fed into, and what its screen shows: cell by
// cell, as text rows and as a colour layer. The pty harness reads the program's screen
// through it, and the renderer's tests check their frames with it.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/backend.h"
#include "terminal/terminal_model.h"

// What a cell holds.
struct TerminalCell {
  std::string text;  // UTF-8; " " for an empty cell
  int fg = -1;       // palette index 0-15; -1 for the terminal's default colour
  int bg = -1;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
};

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

  void Feed(std::string_view bytes);
  void Resize(int rows, int columns);
  // Forgets what the screen shows, as if another program had drawn over it.
  void Reset();

  // Rows and columns counted from 1.
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  TerminalCell CellAt(int row, int column) const;
  Seen At(int row, int column) const;
  std::string Row(int row) const;  // trailing blanks trimmed
  std::vector<std::string> TextRows() const;
  std::string NumberedText() const;  // numbered rows, for failure messages
  bool Contains(std::string_view text) const;
  // Row and column of the cursor, counted from 1.
  std::pair<int, int> Cursor() const;
  // The pen (what the next character would be drawn with) has default colours and no
  // attributes.
  bool PenIsDefault() const;

  bool cursorVisible = true;
  bool usedAltScreen = false;
  int scrolledLines = 0;  // lines pushed off the top into the scrollback

 private:
  VTermScreenCell Raw(int row, int column) const;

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
