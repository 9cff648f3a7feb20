// Turns a presented grid into the bytes a terminal needs to show it, sending only what changed
// since the last frame and choosing the cheapest cursor moves: ECMA-48 and xterm's sequences,
// or the smaller set of the VT100 family.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "console/backend.h"
#include "terminal/terminal_model.h"

// On a terminal of the VT100 family the PC's attributes become monochrome ones, as the PC's
// monochrome display showed them: a bright foreground (8-15) is bold, blue (1 and 9) on
// black is underlined, any background but black is reverse video, blink is blink. The
// palette does not apply, and characters beyond ASCII are drawn as their nearest ASCII
// character (the full block as a reverse-video space).
// A terminal without background-colour erase gets every black blank of the PC's palette
// drawn as a space in black, as its erases and the rows it scrolls in show its own
// background.
struct RendererOptions {
  bool utf8 = true;  // full block as U+2588; otherwise a reverse-video space
  TerminalFamily family = TerminalFamily::Ecma48;
  bool backgroundErase = true;  // the terminal erases in the background set (bce)
};

class Renderer {
 public:
  explicit Renderer(RendererOptions options = {});

  // The rows among `written` whose cells differ from the state taken last; every row before
  // the first.
  RowSet ChangedRows(const Grid& grid, RowSet written) const;
  // Takes `grid` as the state to show next; the rows outside `changed` are as in the state
  // taken before.
  void Take(const Grid& grid, RowSet changed);
  // Bytes that bring the terminal from what it shows now to the state taken last; empty when
  // it shows that already, or when no state was taken. The terminal is then taken to show it.
  // The bytes stay until the next frame.
  const std::string& Frame();
  // Takes `grid` and returns the frame that shows it.
  const std::string& Frame(const Grid& grid);
  // The state taken last.
  const Grid& Latest() const { return next_; }
  // Forgets what the terminal shows: the next frame clears it and draws every cell
  // (after a resize, a return from suspension, or at the start).
  void Invalidate();
  // Shows `count` rows of the screen from row `first` on, at the window's top: all 25, or 24
  // in a window of 24 rows. A change is drawn anew.
  void ShowRows(int first, int count);
  // Draws the default attribute and background 0 in the terminal's own colours (the start),
  // or in the PC's black and light grey on every cell, from the next frame on.
  void UsePalette(Palette palette);
  // Bytes that bring the terminal to the state taken last and leave it as the user expects at
  // the end: in the PC's palette the screen drawn again in the terminal's own colours, its
  // text kept; colours reset, the cursor at (row, column) of the window and shown.
  std::string Finish(int row, int column);

 private:
  CellLook LookOf(const Cell& cell) const;
  // LookOf, from tables that LookOf filled for the palette in force.
  CellLook QuickLookOf(const Cell& cell) const;
  // Works out the looks of row r + 1 of the state taken last, and where it turns blank.
  void LookAtRow(int r);
  void FillLookTables();

  RendererOptions options_;
  bool vt_;     // a terminal of the VT100 family
  bool ascii_;  // only ASCII reaches the terminal
  Palette palette_ = Palette::Terminal;
  CellLook blank_{};   // how a blank cell, and an erased one, looks
  GlyphBytes glyphs_;  // bytes of each glyph a look can hold
  // By code: the glyph a look draws. By attribute: how a glyph, a blank and a full block look.
  std::array<std::uint8_t, 256> drawnGlyph_{};
  std::array<CellLook, 256> glyphLook_{};
  std::array<CellLook, 256> blankLook_{};
  std::array<CellLook, 256> blockLook_{};
  // What the terminal shows (the last frame), when known.
  TerminalState terminal_;
  bool valid_ = false;
  // The rows of the screen the window shows.
  int firstRow_ = 1;
  int rows_ = ScreenRows;
  // The state taken last (the next frame), how its cells look and where each row turns blank
  // for good; the rows whose looks are yet to be worked out, and those that may look
  // otherwise than the terminal shows them.
  Grid next_{};
  bool haveNext_ = false;
  LookGrid looks_{};
  std::array<int, ScreenRows> blankFrom_{};
  RowSet stale_;
  RowSet pending_;
  // The last frame's bytes: one buffer, kept with its room from frame to frame.
  std::string frame_;
};
