#include "terminal/terminal_backend.h"

#include <sys/ioctl.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/kd.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>

#include "terminal/key_reader.h"
#include "terminal/output_writer.h"
#include "terminal/renderer.h"
#include "terminal/signals.h"

namespace {

constexpr int InputFd = STDIN_FILENO;
constexpr int OutputFd = STDOUT_FILENO;

int ToneDevice() {
#if defined(KDMKTONE)
  for (int fd : {OutputFd, InputFd}) {
    if (isatty(fd) && ioctl(fd, KDMKTONE, 0UL) == 0) return fd;
  }
#endif
  return -1;
}

class TerminalBackend final : public Backend, private KeyReader::Host {
 public:
  explicit TerminalBackend(const TerminalOptions& options);
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void Present(const Grid& grid) override;
  void UsePalette(Palette palette) override { renderer_.UsePalette(palette); }
  int ReadKey() override { return keys_.ReadKey(); }
  bool WaitForKeyDown(std::optional<Nanos> deadline) override {
    return keys_.WaitForKeyDown(deadline);
  }
  Nanos Now() override { return keys_.Now(); }
  void SleepUntil(Nanos deadline) override { keys_.SleepUntil(deadline); }
  void StartTone(int hertz, Nanos duration) override;
  bool Interactive() override { return interactive_; }
  void DiscardTypeahead() override { keys_.DiscardTypeahead(); }
  void Finish(int row, int column) override;
  int ReadKeyAfterFinish() override { return keys_.ReadKeyAfterFinish(); }
  void WritePlain(const char* text, std::size_t length) override;

 private:
  void OnSignalEvents(const HostSignalEvents& events) override;
  // Keys are held while the terminal is too small to show the screen.
  bool HoldingKeys() const override { return small_ && !finished_; }
  void FitWindow();
  // `cursorRow`: the row a stop or kill leaves the cursor on; 0 for the row below what shows.
  void UpdateRestoreBytes(int cursorRow = 0);
  void TakeGrid(const Grid& grid);
  void Write(const std::string& bytes);

  bool interactive_;
  TerminalFamily family_;
  Renderer renderer_;
  Grid grid_{};
  bool haveGrid_ = false;
  ShownRows shown_;
  int restoreRow_ = 0;  // the row the restore bytes now leave the cursor on (0: not for a grid)
  bool small_ = false;
  bool finished_ = false;
  int toneFd_ = -1;
  KeyReader keys_;  // last: it hands signal events to the members above
};

TerminalBackend::TerminalBackend(const TerminalOptions& options)
    : interactive_(options.interactive),
      family_(options.family),
      renderer_(RendererOptions{options.utf8, options.family}),
      keys_(options.keysFromTerminal, options.utf8, *this) {
  toneFd_ = ToneDevice();
  FitWindow();
}

TerminalBackend::~TerminalBackend() {
  if (!finished_) Finish(shown_.RowBelow(), 1);
}

// Signals wait while bytes go out, so a stop or kill never cuts a sequence in half.
void TerminalBackend::Write(const std::string& bytes) {
  HeldSignals held;
  WriteAllOrExit(OutputFd, bytes.data(), bytes.size());
}

// ---- Screen ----

void TerminalBackend::Present(const Grid& grid) {
  const int belowBefore = shown_.RowBelow();
  TakeGrid(grid);
  if (finished_) return;
  if (HostSignalEventsPending()) OnSignalEvents(TakeHostSignalEvents());
  if (small_) return;
  const std::string frame = renderer_.Frame(grid_);
  // A frame that shows nothing new leaves the terminal, and so what restores it, as it was.
  if (frame.empty()) return;
  // Should a signal come through all the same (a fault), the restore bytes leave the cursor
  // below whatever either frame shows and cancel a half-sent sequence.
  UpdateRestoreBytes(std::max(belowBefore, shown_.RowBelow()));
  Write(frame);
  UpdateRestoreBytes();
}

// Animations present a frame for every character: only the rows that changed are looked at.
void TerminalBackend::TakeGrid(const Grid& grid) {
  if (haveGrid_ && std::memcmp(&grid, &grid_, sizeof grid) == 0) return;
  for (int r = 0; r < ScreenRows; ++r) {
    if (haveGrid_ && std::memcmp(grid[r].data(), grid_[r].data(), sizeof grid[r]) == 0) continue;
    grid_[r] = grid[r];
    shown_.Update(r + 1, grid_[r]);
  }
  haveGrid_ = true;
}

void TerminalBackend::OnSignalEvents(const HostSignalEvents& events) {
  if ((events.resized || events.continued) && !finished_) FitWindow();
}

// Every change of size, and every return from suspension, draws the whole screen anew: the
// terminal may have moved, wrapped or lost what it showed.
void TerminalBackend::FitWindow() {
  winsize size{};
  const bool known = ioctl(OutputFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0;
  small_ = known && (size.ws_row < ScreenRows || size.ws_col < ScreenColumns);
  renderer_.Invalidate();
  std::string bytes;
  if (small_) {
    bytes = SmallTerminalNotice(size.ws_row, size.ws_col, family_);
  } else if (haveGrid_) {
    bytes = renderer_.Frame(grid_);
  }
  Write(bytes);
  UpdateRestoreBytes();
}

void TerminalBackend::UpdateRestoreBytes(int cursorRow) {
  if (finished_) return;
  if (small_) {
    SetRestoreBytes(OutputFd, RestoreSequence(std::nullopt, family_));
    restoreRow_ = 0;
    return;
  }
  const int row = cursorRow > 0 ? cursorRow : shown_.RowBelow();
  if (row == restoreRow_) return;
  SetRestoreBytes(OutputFd, RestoreSequence(row, family_));
  restoreRow_ = row;
}

void TerminalBackend::Finish(int row, int column) {
  if (finished_) return;
  std::string bytes;
  if (small_) {
    bytes = RestoreSequence(std::nullopt, family_);
  } else {
    if (haveGrid_) bytes = renderer_.Frame(grid_);
    bytes += renderer_.Finish(row, std::min(column, ScreenColumns));
  }
  Write(bytes);
  SetRestoreBytes(OutputFd, "");
  finished_ = true;
  keys_.GiveBackModes();
}

void TerminalBackend::WritePlain(const char* text, std::size_t length) {
  Write(std::string(text, length));
  // The text moved the cursor and may have scrolled the screen.
  if (!finished_) renderer_.Invalidate();
}

void TerminalBackend::StartTone(int hertz, Nanos duration) {
#if defined(KDMKTONE)
  if (toneFd_ >= 0) ioctl(toneFd_, KDMKTONE, ToneArgument(hertz, duration));
#else
  (void)hertz;
  (void)duration;
#endif
}

}  // namespace

std::unique_ptr<Backend> MakeTerminalBackend(const TerminalOptions& options) {
  return std::make_unique<TerminalBackend>(options);
}

unsigned long ToneArgument(int hertz, Nanos duration) {
  if (hertz <= 0 || duration <= 0) return 0;
  const Nanos millis = std::clamp<Nanos>((duration + 500'000) / 1'000'000, 1, 0xFFFF);
  const long divisor = std::clamp<long>(1193180L / hertz, 1, 0xFFFF);
  return (static_cast<unsigned long>(millis) << 16) | static_cast<unsigned long>(divisor);
}
