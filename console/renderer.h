// Turns a presented grid into the bytes an ECMA-48/xterm terminal needs to show it, sending
// only what changed since the last frame and choosing the cheapest cursor moves.
#pragma once

#include <string>

#include "console/backend.h"

struct RendererOptions {
  bool utf8 = true;  // full block as U+2588; otherwise a reverse-video space
};

class Renderer {
 public:
  explicit Renderer(RendererOptions options = {});

  // Bytes that bring the terminal from what it shows now to `grid`; empty when nothing
  // changed. The terminal is then taken to show `grid`.
  std::string Frame(const Grid& grid);
  // Forgets what the terminal shows: the next frame clears it and draws every cell
  // (after a resize, a return from suspension, or at the start).
  void Invalidate();
  // Bytes that leave the terminal as the user expects at the end: colours reset, the cursor
  // at (row, column) and shown.
  std::string Finish(int row, int column);

 private:
  RendererOptions options_;
  Grid shown_{};
  bool valid_ = false;
  int cursorRow_ = 0;     // where the terminal's cursor stands, 0 when unknown
  int cursorColumn_ = 0;
  int pen_ = -1;          // the terminal's current attribute, -1 when unknown
};
