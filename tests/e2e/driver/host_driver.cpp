// A small program over the host backend alone, for the end-to-end tests of the terminal,
// the transcript and the signals: it draws a screen, shows the keys it reads and runs a few
// commands chosen by key.
//   q  finish and exit 0             n  read the next key without changing the screen
//   a  a block runs along row 10 for several seconds, then "ANIM DONE" on row 11
//   p  pause up to 1 s: "PAUSE KEY" or "PAUSE TIME" on row 5
//   P  pause without limit: "PAUSE KEY" or "PAUSE END"
//   t  a short tone, then "TONE DONE" on row 6
//   f  the failure path: finish, a plain line, drop typeahead, read one key after the end,
//      exit 7 when it was 'k' and 8 otherwise
//   u  row 1 blank          r  row 1 as at the start
//   b  "BOTTOM" on row 25   B  row 25 blank
// The end of redirected input finishes and exits 0.
#include <string>

#include "terminal/host_backend.h"

namespace {

constexpr std::uint8_t Red = 4;
constexpr std::uint8_t Block = 219;

class Screen {
 public:
  explicit Screen(Backend& backend) : backend_(backend) {}

  void Put(int row, int column, const std::string& text, std::uint8_t attr = 7) {
    written_.set(row - 1);
    for (char c : text) {
      if (column > ScreenColumns) break;
      grid_[row - 1][column - 1] = Cell{static_cast<std::uint8_t>(c), attr};
      ++column;
    }
  }
  void PutCell(int row, int column, Cell cell) {
    grid_[row - 1][column - 1] = cell;
    written_.set(row - 1);
  }
  void ClearRow(int row) {
    grid_[row - 1].fill(Cell{});
    written_.set(row - 1);
  }
  void Show() {
    backend_.Present(grid_, written_);
    written_.reset();
  }

 private:
  Backend& backend_;
  Grid grid_{};
  RowSet written_ = RowSet().set();
};

void Animate(Backend& backend, Screen& screen) {
  constexpr Nanos Step = 25'000'000;
  Nanos deadline = backend.Now();
  for (int step = 0; step < 120; ++step) {
    const int column = 1 + step % 79;
    screen.ClearRow(10);
    screen.PutCell(10, column, Cell{Block, 7});
    screen.Show();
    deadline += Step;
    backend.SleepUntil(deadline);
  }
  screen.Put(11, 1, "ANIM DONE");
  screen.Show();
}

void DrawFirstRow(Screen& screen) {
  screen.Put(1, 1, "READY");
  screen.Put(1, 10, "RED", Red);
  screen.PutCell(1, 20, Cell{Block, 7});
}

}  // namespace

int main() {
  std::unique_ptr<Backend> backend = MakeHostBackend();
  Screen screen(*backend);
  DrawFirstRow(screen);
  screen.Put(2, 1, "KEYS");
  screen.Show();

  std::string history;
  for (;;) {
    const int key = backend->ReadKey();
    if (key == EndOfInputKey) break;
    if (key == 'n') continue;
    history += " " + std::to_string(key);
    if (history.size() > 70) history.erase(0, history.size() - 70);
    screen.ClearRow(2);
    screen.Put(2, 1, "KEYS" + history);
    screen.Show();
    if (key == 'q') break;
    if (key == 'a') Animate(*backend, screen);
    if (key == 'u' || key == 'r') {
      screen.ClearRow(1);
      if (key == 'r') DrawFirstRow(screen);
    }
    if (key == 'b' || key == 'B') {
      screen.ClearRow(25);
      if (key == 'b') screen.Put(25, 1, "BOTTOM");
    }
    screen.Show();
    if (key == 'p' || key == 'P') {
      screen.ClearRow(5);
      screen.Put(5, 1, "PAUSING");
      screen.Show();
      std::optional<Nanos> deadline;
      if (key == 'p') deadline = backend->Now() + 1'000'000'000;
      const bool byKey = backend->WaitForKeyDown(deadline);
      screen.ClearRow(5);
      screen.Put(5, 1, byKey ? "PAUSE KEY" : key == 'p' ? "PAUSE TIME" : "PAUSE END");
      screen.Show();
    }
    if (key == 't') {
      backend->StartTone(440, 100'000'000);
      backend->SleepUntil(backend->Now() + 100'000'000);
      screen.Put(6, 1, "TONE DONE");
      screen.Show();
    }
    if (key == 'f') {
      backend->Finish(3, 1);
      const std::string report = "\r\nHit any key to return to system";
      backend->WritePlain(report.data(), report.size());
      backend->DiscardTypeahead();
      const int answer = backend->ReadKeyAfterFinish();
      backend->WritePlain("\r\n", 2);
      return answer == 'k' ? 7 : 8;
    }
  }
  backend->Finish(4, 81);
  return 0;
}
