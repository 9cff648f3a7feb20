// What the host backends share with their signal handlers: the terminal's modes and the bytes
// that put the screen right, kept where a handler can reach them, and a wake-up pipe that
// tells the waiting program a resize or a return from suspension happened.
//
// This state is process-wide by nature (signal dispositions are), so it lives here as file
// statics and not in a backend; there is one host backend per process.
#pragma once

#include <signal.h>
#include <termios.h>

#include <string_view>

// Installs the handlers (once) and creates the wake-up pipe. Every signal whose default action
// ends the process restores the terminal and then ends it the same way, unless whoever started
// the program had it ignored; a SIGHUP that comes with the hangup of the terminal ends it even
// then. SIGPIPE and SIGXFSZ are ignored, so that a broken pipe is an EPIPE and a file at its
// size limit an EFBIG from write(2). SIGQUIT, the terminal's quit key, leaves no core file.
void InstallHostSignalHandlers();

// The terminal whose modes the handlers put back (`saved`) before the process stops or dies,
// and set again (`raw`) when it continues while raw modes are wanted.
void SetHostTerminalModes(int fd, const termios& saved, const termios& raw);
void SetRawModesWanted(bool wanted);
// Puts the saved modes back now, if there are any; async-signal-safe.
void RestoreSavedModes();
// Puts right now what a death signal would (the last words, the restore bytes, the saved
// modes), for a process that is about to end at once, by _exit(2) or a signal of its own.
// Async-signal-safe.
void RestoreBeforeEnd();

// The bytes a handler writes to `fd` before the process stops or dies; empty for none. The
// handler waits for a full terminal to take them, but not for long: a terminal that reads
// nothing does not keep the process from ending.
void SetRestoreBytes(int fd, std::string_view bytes);

// What else the process must put right when it stops or dies, beside the terminal (a printer's
// modes, a helper of its own to end). Called from the handlers and at exit, so it must be
// async-signal-safe; `dying` is false for a stop, after which the process continues.
using LastWords = void (*)(bool dying);
void SetLastWords(LastWords words);

// Ends the run by `sig` (status 128 + sig), even where it was ignored, having put right
// what a death signal would: as Ctrl+C at the notice does (SIGINT), or a pipe whose reader
// has gone (SIGPIPE).
[[noreturn]] void EndBySignal(int sig);

// Read end of the wake-up pipe, readable after a resize or a continue.
int HostWakeFd();

struct HostSignalEvents {
  bool resized = false;
  bool continued = false;
};
bool HostSignalEventsPending();
// Takes and clears what has happened since the last call.
HostSignalEvents TakeHostSignalEvents();

// Keeps the asynchronous signals from being handled while it lives, so that a frame is
// written whole and a handler never sends its bytes into the middle of an escape sequence.
// Whoever waits while signals are held (for a terminal to take bytes) waits with the mask
// from outside the holds, so that a stop or kill is never held up by the wait.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
  bool outermost_ = false;
};

// The signal mask outside every HeldSignals now alive, for ppoll(2) and the like; null while
// nothing is held.
const sigset_t* SignalMaskOutsideHolds();
// Lets every held signal take effect now (the process is about to end on its own).
void LetHeldSignalsThrough();
