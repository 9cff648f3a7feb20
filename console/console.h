// The text console: a 25x80 grid of cells with a text window, a cursor and a current colour,
// one-key input, pauses, tones and counted delays. It knows nothing of terminals: a Backend
// makes it visible and supplies keys and time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/backend.h"

// The full block, code 219 of code page 437.
inline constexpr char FullBlock = '\xDB';

// Clock ticks of the PC timer: 65536/1193180 s.
inline constexpr Nanos TickNanos = 54925493;  // 65536e9 / 1193180, rounded down
Nanos TicksToNanos(double ticks);

// One BusyDelay count.
inline constexpr Nanos BusyDelayCountNanos = 200000;

// Thrown when redirected standard input runs out: the run ends normally.
struct EndOfInput {};

class Console {
 public:
  explicit Console(Backend& backend);

  void Clear();
  void ClearWindow();
  void SetTextWindow(int top, int bottom);
  void ResetTextWindow();
  void MoveCursor(int row, int column);
  void SetColor(int foreground);
  void SetColor(int foreground, int background);
  // Which palette the screen is drawn in; the change shows at once.
  void UsePalette(Palette palette);
  void Write(std::string_view text);
  void WriteLine(std::string_view text);
  void WriteNumber(float value);
  void WriteNumberLine(float value);
  // The next keystroke as a one-character text. Throws EndOfInput at the end of redirected input.
  // `offer`: what this wait takes, told to the backend first; none: any key goes on.
  std::string ReadKey(const std::vector<Choice>& offer = {});
  void Pause(int seconds);
  void Tone(int frequency, double durationTicks);
  void BusyDelay(double count);

  // What the model holds, for whoever draws or looks at it.
  const Grid& Cells() const { return grid_; }
  const Cell& At(int row, int column) const { return grid_[row - 1][column - 1]; }
  int CursorRow() const { return row_; }
  int CursorColumn() const { return column_; }
  int WindowTop() const { return top_; }
  int WindowBottom() const { return bottom_; }
  int Attribute() const { return attr_; }

  // What the run's end and the printer's report need of the world beneath: dropping what was
  // typed ahead, and the end of the session with the cursor shown where it stands.
  void DiscardTypeahead() { backend_.DiscardTypeahead(); }
  void Finish() { backend_.Finish(row_, column_); }

 private:
  void Newline();
  void Scroll();
  void PutChar(char c);
  void BlankRows(int first, int last);
  void Present();

  Backend& backend_;
  Grid grid_{};
  RowSet written_ = RowSet().set();  // rows written since the last present
  int top_ = 1;
  int bottom_ = 24;
  int row_ = 1;
  int column_ = 1;
  int foreground_ = 7;
  int background_ = 0;
  int attr_ = 7;
  Nanos toneEnd_ = 0;
  Nanos delayDeadline_ = 0;
};

// Converts "a"-"z" to "A"-"Z"; every other key is returned as it is.
std::string UpperKey(const std::string& key);
