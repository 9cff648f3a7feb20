#include "terminal/terminal_backend.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/kd.h>
#endif

#include <algorithm>
#include <string>

#include "pacing/frame_pacer.h"
#include "terminal/host_loop.h"
#include "terminal/output_writer.h"
#include "terminal/renderer.h"
#include "terminal/restore_bytes.h"
#include "terminal/signals.h"
#include "terminal/window_view.h"

namespace {

constexpr int InputFd = STDIN_FILENO;
constexpr int OutputFd = STDOUT_FILENO;

bool NeverBlocks(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

int ToneDevice() {
#if defined(KDMKTONE)
  for (int fd : {OutputFd, InputFd}) {
    if (isatty(fd) && ioctl(fd, KDMKTONE, 0UL) == 0) return fd;
  }
#endif
  return -1;
}

class TerminalBackend final : public Backend, private HostLoop::Host, private FramePacer::Display {
 public:
  explicit TerminalBackend(const TerminalOptions& options);
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void Present(const Grid& grid, RowSet written) override;
  void UsePalette(Palette palette) override {
    renderer_.UsePalette(palette);
    newLook_ = true;
  }
  int ReadKey() override {
    Flush();
    return loop_.ReadKey();
  }
  bool WaitForKeyDown(std::optional<Nanos> deadline) override {
    Flush();
    return loop_.WaitForKeyDown(deadline);
  }
  Nanos Now() override { return pacer_.Now(); }
  void SleepUntil(Nanos deadline) override;
  void StartTone(int hertz, Nanos duration) override;
  bool Interactive() override { return interactive_; }
  void DiscardTypeahead() override { loop_.DiscardTypeahead(); }
  void Finish(int row, int column) override;
  int ReadKeyAfterFinish() override { return loop_.ReadKeyAfterFinish(); }
  void WritePlain(const char* text, std::size_t length) override;

 private:
  void OnSignalEvents(const HostSignalEvents& events) override;
  // The pacer's waits end early for a resize or a return from suspension, which are seen to
  // here, once the pacer has returned.
  void HandleSignalEvents() { OnSignalEvents(TakeHostSignalEvents()); }
  void Flush() {
    while (!pacer_.Flush()) HandleSignalEvents();
  }
  void CatchUp() {
    while (!pacer_.CatchUp()) HandleSignalEvents();
  }
  // What the pacer needs: a wait that takes keys, the latest frame.
  bool WaitUntil(Nanos deadline) override { return loop_.WaitUntil(deadline); }
  bool WriteLatest() override;
  // Keys are held while the notice asks for a larger window.
  bool HoldingKeys() const override { return view_ == WindowView::Notice && !finished_; }

  // The view the window takes of the latest state.
  WindowView ViewNow();
  void FitWindow();
  // The whole screen anew, in the view the window takes now.
  std::string Redraw();
  void RedrawNow();
  // `windowRow`: the row a stop or kill leaves the cursor on; 0 for the row below what shows.
  void UpdateRestoreBytes(int windowRow = 0);
  void Take(const Grid& grid, RowSet changed);
  // Brings `shown_` up to date with the latest state.
  void UpdateShown();
  // The row of the screen below what the latest state shows.
  int RowBelow();
  void Write(const std::string& bytes);

  bool interactive_;
  // Standard output is a description of the program's own, where a write never waits.
  bool nonBlocking_;
  TerminalFamily family_;
  Renderer renderer_;  // keeps the latest state and what the terminal shows
  // The same grid looks different now (another palette, or plain text went over the screen):
  // the next present is a new frame.
  bool newLook_ = false;
  long redraws_ = 0;
  // Which rows of the latest state show anything, and the rows changed since that was known.
  ShownRows shown_;
  RowSet unshown_;
  RestoreBytes restore_;
  // The window's size, and how it shows the screen.
  WindowSize window_;
  WindowView view_ = WindowView::Whole;
  bool finished_ = false;
  int toneFd_ = -1;
  HostLoop loop_;  // after the members it hands signal events to
  FramePacer pacer_{loop_.Clock(), *this};
};

TerminalBackend::TerminalBackend(const TerminalOptions& options)
    : interactive_(options.interactive),
      nonBlocking_(NeverBlocks(OutputFd)),
      family_(options.family),
      renderer_(RendererOptions{options.utf8, options.family, options.backgroundErase}),
      restore_(OutputFd, options.family),
      loop_(options.keysFromTerminal, options.utf8, *this) {
  toneFd_ = ToneDevice();
  FitWindow();
}

TerminalBackend::~TerminalBackend() {
  if (!finished_) Finish(RowBelow(), 1);
}

// Signals wait while bytes go out, so a stop or kill never cuts a sequence in half. Holding
// them costs two system calls, which a frame that the terminal takes in one write(2) does
// not need: no handler runs in the middle of a system call, and the kernel splits a write to
// a terminal only beyond 2 KB. What a full terminal leaves over goes out with them held.
void TerminalBackend::Write(const std::string& bytes) {
  constexpr std::size_t Unsplit = 1024;
  if (bytes.empty()) return;
  std::size_t sent = 0;
  if (nonBlocking_ && bytes.size() <= Unsplit) {
    const ssize_t n = write(OutputFd, bytes.data(), bytes.size());
    if (n > 0) sent = static_cast<std::size_t>(n);
    if (sent == bytes.size()) return;
  }
  HeldSignals held;
  WriteAllOrExit(OutputFd, bytes.data() + sent, bytes.size() - sent);
}

// ---- Screen ----

// The pacer decides when a presented state reaches the terminal: at most one frame per period,
// the latest one before every wait. Only the rows the console wrote are looked at.
void TerminalBackend::Present(const Grid& grid, RowSet written) {
  const RowSet changed = renderer_.ChangedRows(grid, written);
  if (changed.none() && !newLook_) return;
  if (finished_) {
    Take(grid, changed);
    return;
  }
  pacer_.Replacing();
  newLook_ = false;
  Take(grid, changed);
  const long redraws = redraws_;
  if (HostSignalEventsPending()) {
    // The redraw shows the new state at its moment, once the delay before it has run out.
    CatchUp();
    if (HostSignalEventsPending()) HandleSignalEvents();
  }
  // A full redraw has shown the new state already.
  if (redraws_ != redraws) return;
  if (view_ == WindowView::Notice) {
    // Behind the notice nothing is drawn; a state the window can show brings the screen back.
    if (ViewNow() != WindowView::Notice) RedrawNow();
    return;
  }
  pacer_.Presented();
}

bool TerminalBackend::WriteLatest() {
  if (finished_) return false;
  // A state that the window shows otherwise than the one before (from another row, or not
  // at all) is drawn anew.
  if (ViewNow() != view_) {
    const std::string bytes = Redraw();
    Write(bytes);
    UpdateRestoreBytes();
    return !bytes.empty();
  }
  if (view_ == WindowView::Notice) return false;
  const std::string& frame = renderer_.Frame();
  // A frame that shows nothing new leaves the terminal, and so what restores it, as it was.
  if (frame.empty()) return false;
  // Should a signal come through all the same (a fault), the restore bytes leave the cursor
  // below whatever either frame shows and cancel a half-sent sequence.
  const int below = WindowRow(view_, RowBelow());
  UpdateRestoreBytes(std::max(restore_.Row(), below));
  Write(frame);
  UpdateRestoreBytes(below);
  return true;
}

void TerminalBackend::SleepUntil(Nanos deadline) {
  // After the end of the session nothing is drawn: the time is waited out as it comes.
  if (finished_) {
    while (!loop_.WaitUntil(deadline)) HandleSignalEvents();
    return;
  }
  while (!pacer_.DelayUntil(deadline)) HandleSignalEvents();
}

void TerminalBackend::Take(const Grid& grid, RowSet changed) {
  renderer_.Take(grid, changed);
  unshown_ |= changed;
}

void TerminalBackend::UpdateShown() {
  const Grid& latest = renderer_.Latest();
  ForEachRow(unshown_, [&](int r) { shown_.Update(r + 1, latest[r]); });
  unshown_.reset();
}

int TerminalBackend::RowBelow() {
  UpdateShown();
  return shown_.RowBelow();
}

WindowView TerminalBackend::ViewNow() {
  UpdateShown();
  return ChooseView(window_, !shown_.Shows(1), !shown_.Shows(ScreenRows), view_);
}

void TerminalBackend::OnSignalEvents(const HostSignalEvents& events) {
  if ((events.resized || events.continued) && !finished_) FitWindow();
}

// Every change of size, and every return from suspension, draws the whole screen anew: the
// terminal may have moved, wrapped or lost what it showed.
void TerminalBackend::FitWindow() {
  winsize size{};
  const bool known = ioctl(OutputFd, TIOCGWINSZ, &size) == 0;
  window_ = known ? WindowSize{size.ws_row, size.ws_col} : WindowSize{};
  RedrawNow();
}

std::string TerminalBackend::Redraw() {
  view_ = ViewNow();
  renderer_.Invalidate();
  if (view_ == WindowView::Notice) {
    return SmallTerminalNotice(window_.rows, window_.columns, family_);
  }
  renderer_.ShowRows(FirstRowShown(view_), RowsShown(view_));
  return renderer_.Frame();
}

void TerminalBackend::RedrawNow() {
  const std::string bytes = Redraw();
  Write(bytes);
  UpdateRestoreBytes();
  // The redraw shows the latest state: a held frame is not written again after it.
  if (!bytes.empty()) {
    ++redraws_;
    pacer_.Wrote();
  }
}

void TerminalBackend::UpdateRestoreBytes(int windowRow) {
  if (finished_) return;
  if (view_ == WindowView::Notice) {
    restore_.LeaveAfterNotice();
    return;
  }
  restore_.LeaveOnRow(windowRow > 0 ? windowRow : WindowRow(view_, RowBelow()));
}

void TerminalBackend::Finish(int row, int column) {
  if (finished_) return;
  // The last delay runs out before the end shows; the latest state goes out with the end, in
  // the view it needs, but never behind the notice, as the run is over.
  CatchUp();
  const WindowView wanted = ViewNow();
  if (wanted != view_ && wanted != WindowView::Notice) {
    view_ = wanted;
    renderer_.Invalidate();
    renderer_.ShowRows(FirstRowShown(view_), RowsShown(view_));
  }
  const std::string bytes =
      view_ == WindowView::Notice
          ? RestoreSequence(std::nullopt, family_)
          : renderer_.Finish(WindowRow(view_, row), std::min(column, ScreenColumns));
  Write(bytes);
  restore_.Drop();
  finished_ = true;
  loop_.GiveBackModes();
}

void TerminalBackend::WritePlain(const char* text, std::size_t length) {
  Flush();
  Write(std::string(text, length));
  // The text moved the cursor and may have scrolled the screen.
  if (!finished_) {
    renderer_.Invalidate();
    newLook_ = true;
  }
}

// A tone sounds with the state it belongs to, at its moment. Without a speaker the tone is
// silence, and there is nothing to keep the screen in step with.
void TerminalBackend::StartTone(int hertz, Nanos duration) {
  if (toneFd_ >= 0) Flush();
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
