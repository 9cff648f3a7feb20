// What a printer device leaves changed while a sheet is under way, kept where a signal handler
// can put it right when the program dies: a terminal printer's modes, the print helper.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <termios.h>

// The modes to give the printer's terminal back; forgotten once they are back.
void RememberPrinterModes(int fd, const termios& modes);
void ForgetPrinterModes();
// The print helper's process group (it leads a session of its own), ended with the program.
void RememberHelperGroup(pid_t group);
void ForgetHelperGroup();

// For the host's signal handlers (async-signal-safe): when the program dies, the printer's
// terminal gets its modes back and the helper's whole group is asked to end (SIGTERM: the
// helper cancels a job the scheduler does not have yet, and ends within a second). A stop
// changes nothing.
void PrinterLastWords(bool dying);

// The terminal the run is at (-1: none), watched while a printer keeps the program waiting, for
// the print helper's answer or for a device to take a byte: once it hangs up, the run ends by
// SIGHUP there and then, as a hangup ends it at any other moment.
void WatchTerminalWhilePrinting(int fd);
// poll(2) on `one` for up to `timeoutMs`, the terminal watched beside it.
int PollWatchingTerminal(pollfd& one, int timeoutMs);
