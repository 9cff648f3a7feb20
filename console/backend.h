// What the console model needs from the world beneath it: showing the grid, keys, time, sound.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Monotonic time in nanoseconds.
using Nanos = std::int64_t;

struct Cell {
  std::uint8_t ch = ' ';  // code page 437
  std::uint8_t attr = 7;  // bits 0-3 foreground, 4-6 background, 7 blink
  bool operator==(const Cell& o) const { return ch == o.ch && attr == o.attr; }
  bool operator!=(const Cell& o) const { return !(*this == o); }
};

inline constexpr int ScreenRows = 25;
inline constexpr int ScreenColumns = 80;
using Grid = std::array<std::array<Cell, ScreenColumns>, ScreenRows>;  // [row-1][column-1]
static_assert(sizeof(Grid) == ScreenRows * ScreenColumns * sizeof(Cell),
              "a grid is its cells, packed");
// Some rows of the grid: bit r-1 stands for row r.
using RowSet = std::bitset<ScreenRows>;
// Calls `each(r - 1)` for every row r in `rows`, top to bottom.
template <typename Each>
void ForEachRow(RowSet rows, Each each) {
  for (unsigned long bits = rows.to_ulong(); bits != 0; bits &= bits - 1)
    each(__builtin_ctzl(bits));
}

// What the default attribute (light grey on black) and background 0 are drawn in.
enum class Palette {
  Terminal,  // the terminal's own default colours, so the screen follows the user's theme
  Pc,        // black and light grey, as the PC showed them, on every cell of the screen
};

// One answer a key wait takes, for a host that shows the answers beside the screen as buttons.
struct Choice {
  char key;             // the character the answer types: 'L', '3', 'Y', ' '
  std::string words;    // what the answer is called: "Light Body Armor", "Yes", "Continue"
  bool enabled = true;  // false: the step would read the key over just now
};

// A key read from the backend: a code 0-255, or the end of redirected input.
inline constexpr int EndOfInputKey = -1;

class Backend {
 public:
  virtual ~Backend() = default;

  // Makes the grid visible now. Sends nothing when nothing changed since the last call.
  // `written`: the rows the console wrote since then; every other row is as it was.
  virtual void Present(const Grid& grid, RowSet written) = 0;
  // Says which palette the grid is drawn in from now on; Terminal until told otherwise.
  // Backends without colours take no notice.
  virtual void UsePalette(Palette palette) = 0;
  // Says what the key wait that follows takes: the choices of a menu or a question, or none
  // when any key goes on. Hosts that show no answers take no notice.
  virtual void Offer(const std::vector<Choice>& choices) { (void)choices; }
  // Waits without limit for the next key and returns its code 0-255, or EndOfInputKey.
  virtual int ReadKey() = 0;
  // Waits until a key arrives that was not already queued when the call began, or until
  // `deadline` (none: no limit). The key stays queued. True when a key arrived.
  virtual bool WaitForKeyDown(std::optional<Nanos> deadline) = 0;
  // Monotonic time.
  virtual Nanos Now() = 0;
  // Sleeps until `deadline`; backends where time-only operations take no time return at once.
  virtual void SleepUntil(Nanos deadline) = 0;
  // Starts a tone of `hertz` for `duration` and returns at once; hertz 0 stops any tone.
  virtual void StartTone(int hertz, Nanos duration) = 0;
  // True when a person is at the keyboard and looking at the screen
  // (standard input and output both terminals).
  virtual bool Interactive() = 0;
  // Drops every key typed ahead and not yet read.
  virtual void DiscardTypeahead() = 0;
  // Ends the session: the screen keeps its contents, the cursor is shown at (row, column)
  // (column 81 is shown as 80) and the terminal's own modes come back. Idempotent.
  virtual void Finish(int row, int column) = 0;
  // After Finish (the failure report's last key): waits for one keystroke, not echoed, and
  // returns its code 0-255 or EndOfInputKey; the terminal's own modes are back afterwards.
  // DiscardTypeahead, WritePlain, Now and SleepUntil also work after Finish. Backends whose
  // ReadKey does not depend on the session's modes can keep this one.
  virtual int ReadKeyAfterFinish() { return ReadKey(); }
  // Writes plain text straight to the output, below whatever the screen shows, taking no
  // notice of the grid (the failure report). Line ends are given as CR LF.
  virtual void WritePlain(const char* text, std::size_t length) = 0;
};
