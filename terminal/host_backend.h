// The backend of the real host, chosen by what standard input and output are and by TERM:
// the terminal, or a plain-text transcript when standard output is not one.
#pragma once

#include <memory>

#include "console/backend.h"

// One host backend per process. When standard output cannot be written (closed, a broken
// pipe, a full disk) the process ends there and then: the terminal's modes are restored, one
// line goes to standard error and the exit status is 1.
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
