/*
 * Keeps a 25 by 80 grid of characters and colours with a cursor and a scrolling window, and hands
 * it to a Backend that shows it, reads keys, sounds tones and tells the time. Writing goes through
 * PutChar, which wraps and scrolls as needed, and ends in Present. Cursor, window and colour
 * changes touch state alone and show in later writes. Tones and delays keep running end times on
 * the backend's clock, so the program's own drawing time does not stretch them.
 */
#include "console/console.h"

#include <algorithm>
#include <cmath>

#include "console/number_text.h"
#include "console/stop.h"

namespace {

// About 54.925 ms, or some 18.2 ticks a second.
constexpr long double ExactTickNanos = 65536.0L * 1e9L / 1193180.0L;

// Where an illegal argument was passed: the console operation, numbered in declaration order.
enum class Operation : std::uint16_t { SetTextWindow = 1, MoveCursor, SetColor, Tone };

[[noreturn]] void IllegalCall(Operation op) {
  StopWithFailure("Illegal function call", {0x0002, static_cast<std::uint16_t>(op)});
}

Cell Blank(int attr) {
  return Cell{' ', static_cast<std::uint8_t>(attr)};
}

}  // namespace

Nanos TicksToNanos(double ticks) {
  return static_cast<Nanos>(std::llround(static_cast<long double>(ticks) * ExactTickNanos));
}

Console::Console(Backend& backend) : backend_(backend) {}

// The backend takes rows outside `written_` as unchanged, so code that alters the grid must mark
// its rows; the marks gather until this call clears them.
void Console::Present() {
  backend_.Present(grid_, written_);
  written_.reset();
}

// ---- Cursor movement and scrolling ----

void Console::Newline() {
  // The last screen row can lie below the window. With a window of 1 to 24, a line end on row 25
  // scrolls the window and lands on row 24.
  if (row_ == bottom_ || (row_ == ScreenRows && bottom_ < ScreenRows)) {
    Scroll();
    row_ = bottom_;
  } else {
    ++row_;
  }
  column_ = 1;
}

void Console::Scroll() {
  for (int r = top_; r < bottom_; ++r) {
    grid_[r - 1] = grid_[r];
    written_.set(r - 1);
  }
  BlankRows(bottom_, bottom_);
}

void Console::BlankRows(int first, int last) {
  for (int r = first; r <= last; ++r) {
    grid_[r - 1].fill(Blank(attr_));
    written_.set(r - 1);
  }
}

void Console::PutChar(char c) {
  // Column 81 means the row is full; the wrap waits for the next character, so filling the bottom
  // row does not scroll by itself.
  if (column_ == ScreenColumns + 1) Newline();
  grid_[row_ - 1][column_ - 1] =
      Cell{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(attr_)};
  written_.set(row_ - 1);
  ++column_;
}

// ---- Screen and window ----

void Console::Clear() {
  BlankRows(top_, bottom_);
  BlankRows(ScreenRows, ScreenRows);
  row_ = top_;
  column_ = 1;
  Present();
}

void Console::ClearWindow() {
  BlankRows(top_, bottom_);
  row_ = top_;
  column_ = 1;
  Present();
}

void Console::SetTextWindow(int top, int bottom) {
  if (top < 1 || top > bottom || bottom > ScreenRows) IllegalCall(Operation::SetTextWindow);
  top_ = top;
  bottom_ = bottom;
  row_ = top;
  column_ = 1;
}

void Console::ResetTextWindow() {
  SetTextWindow(1, ScreenRows);
}

void Console::MoveCursor(int row, int column) {
  // The last screen row stays reachable whatever the window.
  bool rowOk = (row >= top_ && row <= bottom_) || row == ScreenRows;
  if (!rowOk || column < 1 || column > ScreenColumns) IllegalCall(Operation::MoveCursor);
  row_ = row;
  column_ = column;
}

void Console::SetColor(int foreground) {
  SetColor(foreground, background_);
}

void Console::SetColor(int foreground, int background) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
    IllegalCall(Operation::SetColor);
  }
  foreground_ = foreground;
  background_ = background;
  // Foregrounds 16 to 31 blink, and backgrounds 8 to 15 fold onto 0 to 7: foreground 20 on
  // background 9 gives 16 + 4 + 128 = 148.
  attr_ = (background % 8) * 16 + foreground % 16 + (foreground >= 16 ? 128 : 0);
}

void Console::UsePalette(Palette palette) {
  backend_.UsePalette(palette);
  Present();
}

// ---- Writing ----

void Console::Write(std::string_view text) {
  if (text.empty()) return;
  const std::size_t length = text.size();
  // Text that does not fit moves whole to a new row: at column 70 there is room for 11 characters,
  // so 12 start on the next. From column 1, longer text wraps in PutChar.
  const bool fits = length < 256 && length <= static_cast<std::size_t>(ScreenColumns + 1 - column_);
  if (!fits && column_ != 1) Newline();
  for (char c : text) PutChar(c);
  Present();
}

void Console::WriteLine(std::string_view text) {
  Write(text);
  Newline();
  Present();
}

void Console::WriteNumber(float value) {
  Write(PrintForm(value));
}

void Console::WriteNumberLine(float value) {
  WriteLine(PrintForm(value));
}

// ---- Keys, pauses, sound and delays ----

std::string Console::ReadKey(const std::vector<Choice>& offer) {
  backend_.Offer(offer);
  int key = backend_.ReadKey();
  // Thrown before the cast, which would turn -1 into an ordinary character.
  if (key == EndOfInputKey) throw EndOfInput{};
  return std::string(1, static_cast<char>(key));
}

void Console::Pause(int seconds) {
  if (seconds < 0) return;
  if (seconds == 0) {
    backend_.WaitForKeyDown(std::nullopt);
    return;
  }
  // The pause ends at a tick boundary: the ticks are counted as the boundaries pass.
  const long long ticks = 18LL * seconds + (seconds + 2) / 5;
  const long double now = static_cast<long double>(backend_.Now());
  const long long currentTick = static_cast<long long>(std::floor(now / ExactTickNanos));
  // Counted from the tick in progress, so a pause can run short by part of a tick: 3 seconds is 54
  // + 1 = 55 boundaries. A key ends it early and stays queued.
  const Nanos deadline =
      static_cast<Nanos>(std::ceil(static_cast<long double>(currentTick + ticks) * ExactTickNanos));
  backend_.WaitForKeyDown(deadline);
}

void Console::Tone(int frequency, double durationTicks) {
  const double rounded = std::nearbyint(durationTicks);
  const bool frequencyOk = frequency == 0 || (frequency >= 37 && frequency <= 32767);
  // The negated test also refuses NaN. Rounding serves the range check; the duration keeps its
  // fraction.
  if (!frequencyOk || !(rounded >= 0 && rounded <= 65535)) IllegalCall(Operation::Tone);
  if (durationTicks == 0) {
    backend_.StartTone(0, 0);
    toneEnd_ = backend_.Now();
    return;
  }
  // Waits out the previous tone, not this one. Frequency 0 sounds nothing but still moves
  // `toneEnd_`, making a timed silence.
  if (backend_.Now() < toneEnd_) backend_.SleepUntil(toneEnd_);
  const Nanos duration = TicksToNanos(durationTicks);
  const Nanos start = std::max(backend_.Now(), toneEnd_);
  if (frequency != 0) backend_.StartTone(frequency, duration);
  toneEnd_ = start + duration;
}

void Console::BusyDelay(double count) {
  if (!(count >= 1)) return;
  // The conversion rounds a count of at least 1 down, as floor would, without a call into the
  // maths library in every delay.
  const Nanos duration = static_cast<Nanos>(count) * BusyDelayCountNanos;
  // Delays follow each other on one running deadline, so the time spent drawing between
  // them does not add up; after a longer stop (a key wait) the deadline starts afresh.
  const Nanos now = backend_.Now();
  constexpr Nanos Slack = 20'000'000;
  // With the deadline at 100 ms and the time 105, a 10 ms delay ends at 110; at 130 it restarts
  // and ends at 140.
  if (delayDeadline_ < now - Slack) delayDeadline_ = now;
  delayDeadline_ += duration;
  backend_.SleepUntil(delayDeadline_);
}

std::string UpperKey(const std::string& key) {
  std::string upper = key;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}
