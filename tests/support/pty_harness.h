// Running a program the way a user does: in a pseudo-terminal whose output is read through a
// terminal emulator (support/virtual_terminal.h), or with standard input and output
// redirected.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/virtual_terminal.h"

// The environment every run starts from: an xterm in a UTF-8 locale, colour by default (no
// NO_COLOR), and no print service (CUPS_SERVER names a socket that cannot exist, and nothing
// chooses a default printer), so that no test ever prints on the machine's own printers.
// Tests of printing name their own.
inline const EnvironmentChanges TestEnvironment = {
    {"TERM", "xterm"},          {"LC_ALL", "C.UTF-8"},
    {"NO_COLOR", std::nullopt}, {"CUPS_SERVER", "/nonexistent/teamcost-tests/no-print-service"},
    {"LPDEST", std::nullopt},   {"PRINTER", std::nullopt},
};

struct PtyOptions {
  int rows = 25;
  int columns = 80;
  EnvironmentChanges environment = TestEnvironment;
  std::vector<std::string> arguments;
  // Signals the program finds ignored, as under nohup.
  std::vector<int> ignoredSignals;
  // The largest file the program may write, in bytes (ulimit -f); none for no limit.
  std::optional<unsigned long> fileSizeLimit;
  // The binary is a shell that starts the program as its one child and stays, leading the
  // session: WaitUntilWaiting looks at the child.
  bool programIsChild = false;
};

class PtySession {
 public:
  // Starts `binary` with the slave side of a new pseudo-terminal as its controlling terminal
  // and as standard input, output and error.
  explicit PtySession(const std::string& binary, PtyOptions options = {});
  // Kills the program when it is still running.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Feeds what the program has written to the emulator, waiting up to `wait` for some.
  void Pump(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Pumps output until `predicate` holds; false when `limit` passed first.
  bool WaitUntil(const std::function<bool()>& predicate,
                 std::chrono::milliseconds limit = DefaultWaitLimit);
  // Waits until some row of the screen contains `text`.
  bool WaitForText(std::string_view text, std::chrono::milliseconds limit = DefaultWaitLimit);
  // Waits until the program sleeps in the kernel for input, a signal or time (poll, select,
  // read, a sleep): whatever is typed after this arrives while it waits.
  bool WaitUntilWaiting(std::chrono::milliseconds limit = DefaultWaitLimit);

  // Types bytes at the keyboard.
  void SendKeys(std::string_view bytes);
  // A terminal that stops reading: nothing the program writes is read (Pump reads nothing)
  // until ResumeReading, and what the terminal can hold is filled up (with NULs, which the
  // emulator shows as nothing), so the program's next write cannot go out.
  void StallReading();
  void ResumeReading();
  // The open file description the program was started with (shared with whoever started it)
  // becomes non-blocking, as a program run before may leave a terminal.
  void MakeSharedOutputNonBlocking();
  // The terminal hangs up, as when the emulator or an ssh link goes away.
  void HangUp();
  // Changes the window size; the program receives SIGWINCH.
  void Resize(int rows, int columns);
  void Signal(int sig);
  // The exit status once the program has ended: its exit code, or 128+n after death by
  // signal n; -1 when it has not ended within `limit`. Output is pumped meanwhile.
  int WaitExit(std::chrono::milliseconds limit = DefaultWaitLimit);
  // Waits until the program is stopped by a signal.
  bool WaitStopped(std::chrono::milliseconds limit = DefaultWaitLimit);
  bool Running();
  pid_t Pid() const { return pid_; }

  // The terminal's modes now, and as they were before the program started.
  termios TermiosOfSlave() const;
  const termios& InitialTermios() const { return initial_; }

  // The emulated screen, rows and columns counted from 1.
  int Rows() const { return terminal_.Rows(); }
  int Columns() const { return terminal_.Columns(); }
  std::string Row(int row) const { return terminal_.Row(row); }
  std::vector<std::string> ScreenRows() const { return terminal_.TextRows(); }
  std::string ScreenText() const { return terminal_.NumberedText(); }
  bool ScreenContains(std::string_view text) const { return terminal_.Contains(text); }
  TerminalCell CellAt(int row, int column) const { return terminal_.CellAt(row, column); }
  // The colour layer of support/screen.h.
  std::vector<std::string> ColorRows() const;
  bool CursorVisible() const { return terminal_.cursorVisible; }
  int CursorRow() const { return terminal_.Cursor().first; }
  int CursorColumn() const { return terminal_.Cursor().second; }
  bool PenIsDefault() const { return terminal_.PenIsDefault(); }
  // Every byte the program has written so far.
  const std::string& Output() const { return output_; }
  // Makes the emulator forget what it shows, as if another program had drawn over the
  // screen: whatever shows afterwards was drawn again.
  void ForgetScreen();

 private:
  void Reap(int status);

  int master_ = -1;
  int slave_ = -1;
  bool reading_ = true;
  bool programIsChild_ = false;
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
  termios initial_{};
  VirtualTerminal terminal_;
  std::string output_;
};

// What becomes of standard output in a redirected run.
enum class OutputTo {
  Pipe,        // captured
  DevFull,     // every write fails with ENOSPC
  Closed,      // descriptor 1 is not open
  ClosedPipe,  // a pipe whose reading end is already closed: EPIPE
};
enum class InputFrom { File, Pipe };

// Keys sent later, through a pipe: once the output shows `after` (searched from where the
// last of these matched), `then` runs, and may change what the program prints to, and
// `keys` follow.
struct LaterKeys {
  std::string after;
  std::function<void()> then;
  std::string keys;
};

struct RedirectOptions {
  std::string input;
  InputFrom inputFrom = InputFrom::File;
  std::vector<std::string> arguments;
  // Only with input from a pipe, which stays open until the last of them is sent.
  std::vector<LaterKeys> later;
  OutputTo output = OutputTo::Pipe;
  EnvironmentChanges environment = TestEnvironment;
  std::chrono::milliseconds limit = DefaultWaitLimit;
};

struct RedirectedRun {
  int status = -1;  // as PtySession::WaitExit
  std::string output;
  std::string errors;
};

// Runs `binary` without a terminal: standard input from `input`, standard output and error
// captured (or as `output` says).
RedirectedRun RunRedirected(const std::string& binary, const RedirectOptions& options = {});
