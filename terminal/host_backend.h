// The backends of the real host: the screen is the terminal or, when standard output is not
// one, a plain-text transcript; keys come from the terminal in raw mode or from redirected input.
#pragma once

#include <memory>
#include <string>

#include "console/backend.h"

// Chooses by what standard input and output are and by TERM, puts the terminal into raw mode
// and installs the signal handlers that restore it. One host backend per process.
//
// When standard output cannot be written (closed, a broken pipe, a full disk) the process
// ends there and then: the terminal's modes are restored, one line goes to standard error and
// the exit status is 1. Nothing can be shown any more, so there is nothing to go back to.
std::unique_ptr<Backend> MakeHostBackend();

enum class KeySource { Terminal, Bytes };
enum class ScreenKind { Terminal, Transcript };

struct HostChoice {
  KeySource keys = KeySource::Bytes;
  ScreenKind screen = ScreenKind::Transcript;
  bool operator==(const HostChoice& o) const { return keys == o.keys && screen == o.screen; }
};

// `term` is the value of TERM, null when unset. A terminal that cannot address the cursor
// (TERM=dumb) gets the transcript.
HostChoice ChooseHost(bool inputIsTerminal, bool outputIsTerminal, const char* term);

// One transcript frame: the 25 rows in UTF-8 with trailing blanks trimmed, each ended by a
// line feed, then a line holding a single form feed.
std::string TranscriptFrame(const Grid& grid);

// Bytes that leave a terminal usable when the program is stopped or killed: any half-sent
// sequence cancelled, no scrolling region, colours reset, the cursor shown at the start of the
// row below the last row that shows anything (row 25 at most).
std::string RestoreSequence(const Grid& grid);

// The KDMKTONE argument: milliseconds in the high 16 bits, the timer divisor 1193180/hertz in
// the low 16 bits; 0 (silence) for hertz 0 or no duration.
unsigned long ToneArgument(int hertz, Nanos duration);
