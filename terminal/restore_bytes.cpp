/*
 * Builds the restore bytes and registers them for the signal handlers, remembering the row to skip
 * repeats.
 */
#include "terminal/restore_bytes.h"

#include "terminal/signals.h"

std::string RestoreSequence(std::optional<int> row, TerminalFamily family) {
  constexpr const char* Cancel = "\x18";
  const std::string show = ShowCursor(family);
  if (!row) return std::string(Cancel) + "\x1b[0m" + show + "\r\n";
  // Resetting the scrolling region homes the cursor, so the move to the row must follow it.
  return std::string(Cancel) + "\x1b[r\x1b[0m\x1b[" + std::to_string(*row) + ";1H" + show;
}

void RestoreBytes::LeaveOnRow(int row) {
  // After a notice or a drop row_ is 0, so a row from 1 up registers anew.
  if (row == row_) return;
  SetRestoreBytes(fd_, RestoreSequence(row, family_));
  row_ = row;
}

void RestoreBytes::LeaveAfterNotice() {
  SetRestoreBytes(fd_, RestoreSequence(std::nullopt, family_));
  row_ = 0;
}

void RestoreBytes::Drop() {
  SetRestoreBytes(fd_, "");
  row_ = 0;
}
