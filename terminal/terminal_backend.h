// The backend that draws the console's grid on the terminal: only what changed is sent, at
// most a frame per display period (pacing/frame_pacer.h), the terminal's modes are given
// back on every way out, resizes and suspension redraw the screen. A window of 24 rows shows
// the 24 that matter; a smaller one, a notice, where Ctrl+C ends the run.
#pragma once

#include <memory>

#include "console/backend.h"
#include "terminal/terminal_model.h"

struct TerminalOptions {
  bool keysFromTerminal = true;  // standard input is the terminal (else redirected bytes)
  bool utf8 = true;              // the locale's codeset is UTF-8 (glyphs and keys)
  bool interactive = true;       // a person at the keyboard looking at the screen
  TerminalFamily family = TerminalFamily::Ecma48;  // what the terminal understands, after TERM
  bool backgroundErase = true;  // the terminal erases in the background set (bce), after TERM
};

// One host backend per process: it installs the signal handlers that restore the terminal.
std::unique_ptr<Backend> MakeTerminalBackend(const TerminalOptions& options);

// The KDMKTONE argument: milliseconds in the high 16 bits, the timer divisor 1193180/hertz in
// the low 16 bits; 0 (silence) for hertz 0 or no duration.
unsigned long ToneArgument(int hertz, Nanos duration);
