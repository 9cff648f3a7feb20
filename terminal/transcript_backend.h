// The backend for a standard output that is not a terminal: each screen the program waits on
// is written as plain text, and time-only operations take no time.
#pragma once

#include <memory>
#include <string>

#include "console/backend.h"

// `keysFromTerminal`: standard input is a terminal (in raw mode while the run lasts), whose
// bytes 0x80-0xFF read as UTF-8 when `utf8` (the locale's codeset) and as Latin-1 otherwise.
// The transcript is written in UTF-8 when `utf8`, otherwise in ASCII.
std::unique_ptr<Backend> MakeTranscriptBackend(bool keysFromTerminal, bool utf8, bool interactive);

// One transcript frame: the 25 rows with trailing blanks trimmed, each ended by a line feed,
// then a line holding a single form feed. In UTF-8, each character as its Unicode form (the
// full block U+2588); when not `utf8` in ASCII alone: a block or a shade as '#', any other
// character beyond ASCII as '?'.
std::string TranscriptFrame(const Grid& grid, bool utf8);
