// Writing the program's output to standard output: whole, or not at all and the run over; and
// the end of a run whose standard input or output fails.
#pragma once

#include <cstddef>

// Gives `fd`, a terminal, an open file description of the program's own, made non-blocking,
// so that a write to a terminal that has stopped reading never waits inside the kernel (where
// no stop or kill could reach it) and the shell's description keeps its own flags. Where the
// terminal cannot be opened again, the shared description is made non-blocking only while a
// write is under way.
void UseOwnTerminalOutput(int fd);

// Writes everything, waiting through EINTR and EAGAIN; while it waits, signals held by
// HeldSignals take effect. Any other failure ends the process: the terminal's modes are
// restored, one line naming the failure goes to standard error and the exit status is 1. A
// terminal that hung up (EIO) ends it by SIGHUP instead, as the kernel's hangup would, and a
// pipe whose reader has gone (EPIPE) by SIGPIPE, without a word.
void WriteAllOrExit(int fd, const char* data, std::size_t length);
[[noreturn]] void ExitForOutputFailure(int error);
// Standard input cannot be read (a folder, a descriptor open for writing only, an I/O error):
// restored as above, one line to standard error, exit status 1.
[[noreturn]] void ExitForInputFailure(int error);
// The same for a standard input that is not open at all (`teamcost 0<&-`): nothing there is
// an empty input.
[[noreturn]] void ExitForClosedInput();
