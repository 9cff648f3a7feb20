// The bytes that put the terminal right when the program is stopped or killed, kept ready
// for the signal handlers in step with what the terminal shows.
#pragma once

#include <optional>
#include <string>

#include "terminal/terminal_model.h"

// Bytes that leave a terminal usable when the program is stopped or killed: any half-sent
// sequence cancelled (CAN), colours reset and the cursor shown; with a `row`, the scrolling
// region reset and the cursor at the start of that row; with none (the small-terminal notice
// is up, which sets no region), the cursor on the line after its own.
std::string RestoreSequence(std::optional<int> row, TerminalFamily family = TerminalFamily::Ecma48);

// Hands the handlers (SetRestoreBytes) the restore bytes for terminal `fd`, anew only when
// they change.
class RestoreBytes {
 public:
  RestoreBytes(int fd, TerminalFamily family) : fd_(fd), family_(family) {}

  // The cursor is left at the start of the window's row `row`.
  void LeaveOnRow(int row);
  // The cursor is left on the line after the notice.
  void LeaveAfterNotice();
  // Nothing is left to put right: the run has ended and given the terminal back.
  void Drop();
  // The row the bytes now leave the cursor on; 0 when they are not for a screen.
  int Row() const { return row_; }

 private:
  int fd_;
  TerminalFamily family_;
  int row_ = 0;
};
