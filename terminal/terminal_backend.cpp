#include "terminal/host_backend.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/kd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "terminal/cp437.h"
#include "terminal/host_keys.h"
#include "terminal/signals.h"
#include "terminal/key_decoder.h"
#include "terminal/renderer.h"

namespace {

constexpr int InputFd = STDIN_FILENO;
constexpr int OutputFd = STDOUT_FILENO;

// What a stopped or killed program leaves while the small-terminal notice is up: the notice
// stays, the prompt comes on the line after it.
constexpr const char* RestoreAfterNotice = "\x18\x1b[0m\x1b[?25h\r\n";


bool ShowsSomething(const Cell& cell) {
  const bool blankGlyph = cell.ch == ' ' || cell.ch == 0 || cell.ch == 255;
  return !blankGlyph || (cell.attr & 0x70) != 0;
}

bool RowShowsSomething(const std::array<Cell, ScreenColumns>& row) {
  return std::any_of(row.begin(), row.end(), ShowsSomething);
}

int RowBelowContent(const Grid& grid) {
  for (int r = ScreenRows; r >= 1; --r) {
    if (RowShowsSomething(grid[r - 1])) return std::min(r + 1, ScreenRows);
  }
  return 1;
}

std::string RestoreSequenceAt(int row) {
  return "\x18\x1b[r\x1b[0m\x1b[" + std::to_string(row) + ";1H\x1b[?25h";
}

Nanos MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<Nanos>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Every byte as typed: no line editing, echo, signal keys, flow control or CR translation.
termios RawModes(termios modes) {
  modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

// One key read after the end of the session: no echo and no Enter needed, the rest as the
// user has it.
termios SingleKeyModes(termios modes) {
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

int ToneDevice() {
#if defined(KDMKTONE)
  for (int fd : {OutputFd, InputFd}) {
    if (isatty(fd) && ioctl(fd, KDMKTONE, 0UL) == 0) return fd;
  }
#endif
  return -1;
}

class HostBackend final : public Backend {
 public:
  HostBackend(HostChoice choice, bool utf8, bool interactive);
  ~HostBackend() override;
  HostBackend(const HostBackend&) = delete;
  HostBackend& operator=(const HostBackend&) = delete;

  void Present(const Grid& grid) override;
  int ReadKey() override;
  bool WaitForKeyDown(std::optional<Nanos> deadline) override;
  Nanos Now() override { return MonotonicNow() + skipped_; }
  void SleepUntil(Nanos deadline) override;
  void StartTone(int hertz, Nanos duration) override;
  bool Interactive() override { return interactive_; }
  void DiscardTypeahead() override;
  void Finish(int row, int column) override;
  int ReadKeyAfterFinish() override;
  void WritePlain(const char* text, std::size_t length) override;

 private:
  bool OnTerminal() const { return choice_.screen == ScreenKind::Terminal; }
  // Keys are held while the terminal is too small to show the screen.
  bool Holding() const { return small_ && !finished_; }
  void WaitOnce(std::optional<Nanos> deadline, bool watchInput);
  void HandleSignalEvents();
  void FitWindow();
  // `cursorRow`: the row a stop or kill leaves the cursor on; 0 for the row below what shows.
  void UpdateRestoreBytes(int cursorRow = 0);
  void WriteTranscriptFrame();
  void TakeGrid(const Grid& grid);
  int RowBelowShown() const;

  HostChoice choice_;
  bool interactive_;
  HostKeys keys_;
  Renderer renderer_;
  Grid grid_{};
  bool haveGrid_ = false;
  // Which rows of grid_ show anything, and the row the restore bytes now leave the cursor on
  // (0: they are not for a grid).
  std::array<bool, ScreenRows> rowShows_{};
  int restoreRow_ = 0;
  std::optional<Grid> written_;  // the last transcript frame
  bool small_ = false;
  bool finished_ = false;
  bool haveModes_ = false;
  termios saved_{};
  int toneFd_ = -1;
  Nanos skipped_ = 0;  // time the transcript did not spend
};

HostBackend::HostBackend(HostChoice choice, bool utf8, bool interactive)
    : choice_(choice),
      interactive_(interactive),
      keys_(InputFd, choice.keys == KeySource::Terminal),
      renderer_(RendererOptions{utf8}) {
  InstallHostSignalHandlers();
  if (keys_.Terminal() && tcgetattr(InputFd, &saved_) == 0) {
    haveModes_ = true;
    const termios raw = RawModes(saved_);
    SetHostTerminalModes(InputFd, saved_, raw);
    SetRawModesWanted(true);
    tcsetattr(InputFd, TCSANOW, &raw);
  }
  toneFd_ = ToneDevice();
  if (OnTerminal()) FitWindow();
}

HostBackend::~HostBackend() {
  if (!finished_) Finish(RowBelowContent(grid_), 1);
}

// ---- Screen ----

void HostBackend::Present(const Grid& grid) {
  const int belowBefore = RowBelowShown();
  TakeGrid(grid);
  if (!OnTerminal() || finished_) return;
  if (HostSignalEventsPending()) HandleSignalEvents();
  if (small_) return;
  const std::string frame = renderer_.Frame(grid_);
  // A frame that shows nothing new leaves the terminal, and so what restores it, as it was.
  if (frame.empty()) return;
  // Signals wait while the frame goes out, so a stop or kill never cuts a sequence in half;
  // should one come through all the same (a fault), the restore bytes leave the cursor below
  // whatever either frame shows and cancel a half-sent sequence.
  UpdateRestoreBytes(std::max(belowBefore, RowBelowShown()));
  {
    HeldSignals held;
    WriteAllOrExit(OutputFd, frame.data(), frame.size());
  }
  UpdateRestoreBytes();
}

// Animations present a frame for every character: only the rows that changed are looked at.
void HostBackend::TakeGrid(const Grid& grid) {
  if (haveGrid_ && std::memcmp(&grid, &grid_, sizeof grid) == 0) return;
  for (int r = 0; r < ScreenRows; ++r) {
    if (haveGrid_ && std::memcmp(grid[r].data(), grid_[r].data(), sizeof grid[r]) == 0) continue;
    grid_[r] = grid[r];
    rowShows_[r] = RowShowsSomething(grid_[r]);
  }
  haveGrid_ = true;
}

int HostBackend::RowBelowShown() const {
  for (int r = ScreenRows; r >= 1; --r) {
    if (rowShows_[r - 1]) return std::min(r + 1, ScreenRows);
  }
  return 1;
}

// Every change of size, and every return from suspension, draws the whole screen anew: the
// terminal may have moved, wrapped or lost what it showed.
void HostBackend::FitWindow() {
  winsize size{};
  const bool known = ioctl(OutputFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0;
  small_ = known && (size.ws_row < ScreenRows || size.ws_col < ScreenColumns);
  renderer_.Invalidate();
  std::string bytes;
  if (small_) {
    bytes = SmallTerminalNotice(size.ws_row, size.ws_col);
  } else if (haveGrid_) {
    bytes = renderer_.Frame(grid_);
  }
  HeldSignals held;
  WriteAllOrExit(OutputFd, bytes.data(), bytes.size());
  UpdateRestoreBytes();
}

void HostBackend::UpdateRestoreBytes(int cursorRow) {
  if (!OnTerminal() || finished_) return;
  if (small_) {
    SetRestoreBytes(OutputFd, RestoreAfterNotice);
    restoreRow_ = 0;
    return;
  }
  const int row = cursorRow > 0 ? cursorRow : RowBelowShown();
  if (row == restoreRow_) return;
  SetRestoreBytes(OutputFd, RestoreSequenceAt(row));
  restoreRow_ = row;
}

void HostBackend::WriteTranscriptFrame() {
  if (!haveGrid_ || (written_ && *written_ == grid_)) return;
  const std::string frame = TranscriptFrame(grid_);
  WriteAllOrExit(OutputFd, frame.data(), frame.size());
  written_ = grid_;
}

void HostBackend::Finish(int row, int column) {
  if (finished_) return;
  if (OnTerminal()) {
    std::string bytes;
    if (small_) {
      bytes = "\x1b[0m\x1b[?25h\r\n";
    } else {
      if (haveGrid_) bytes = renderer_.Frame(grid_);
      bytes += renderer_.Finish(row, std::min(column, ScreenColumns));
    }
    HeldSignals held;
    WriteAllOrExit(OutputFd, bytes.data(), bytes.size());
    SetRestoreBytes(OutputFd, "");
  } else {
    WriteTranscriptFrame();
  }
  finished_ = true;
  if (haveModes_) {
    SetRawModesWanted(false);
    tcsetattr(InputFd, TCSANOW, &saved_);
  }
}

void HostBackend::WritePlain(const char* text, std::size_t length) {
  if (!OnTerminal()) WriteTranscriptFrame();
  {
    HeldSignals held;
    WriteAllOrExit(OutputFd, text, length);
  }
  // The text moved the cursor and may have scrolled the screen.
  if (OnTerminal() && !finished_) renderer_.Invalidate();
}

// ---- Waiting: keys, signals and time ----

void HostBackend::WaitOnce(std::optional<Nanos> deadline, bool watchInput) {
  pollfd fds[2] = {{HostWakeFd(), POLLIN, 0}, {keys_.Fd(), POLLIN, 0}};
  const nfds_t count = watchInput && !keys_.AtEnd() ? 2 : 1;
  timespec timeout{};
  timespec* limit = nullptr;
  if (deadline) {
    const Nanos left = std::max<Nanos>(0, *deadline - Now());
    timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
    limit = &timeout;
  }
  if (ppoll(fds, count, limit, nullptr) < 0 && errno != EINTR) {
    // Should the wait itself fail, still do not spin.
    const timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  // The wake pipe is drained only when a signal has written to it.
  if (fds[0].revents != 0 || HostSignalEventsPending()) HandleSignalEvents();
  if (count == 2 && fds[1].revents != 0) keys_.ReadOnce(Now());
  keys_.Expire(Now());
}

void HostBackend::HandleSignalEvents() {
  const HostSignalEvents events = TakeHostSignalEvents();
  if ((events.resized || events.continued) && OnTerminal() && !finished_) FitWindow();
}

int HostBackend::ReadKey() {
  if (!OnTerminal()) WriteTranscriptFrame();
  if (finished_ && haveModes_) return ReadKeyAfterFinish();
  for (;;) {
    if (!Holding()) {
      if (keys_.HasKey()) return keys_.TakeKey();
      if (keys_.Exhausted()) return EndOfInputKey;
    }
    WaitOnce(keys_.Deadline(), true);
  }
}

int HostBackend::ReadKeyAfterFinish() {
  if (!finished_ || !haveModes_) return ReadKey();
  const termios single = SingleKeyModes(saved_);
  SetHostTerminalModes(InputFd, saved_, single);
  SetRawModesWanted(true);
  tcsetattr(InputFd, TCSANOW, &single);
  int key = EndOfInputKey;
  for (;;) {
    if (keys_.HasKey()) {
      key = keys_.TakeKey();
      break;
    }
    if (keys_.Exhausted()) break;
    WaitOnce(keys_.Deadline(), true);
  }
  SetRawModesWanted(false);
  tcsetattr(InputFd, TCSANOW, &saved_);
  return key;
}

bool HostBackend::WaitForKeyDown(std::optional<Nanos> deadline) {
  if (!OnTerminal()) WriteTranscriptFrame();
  if (!keys_.Terminal()) {
    // Nobody is typing at redirected input: the pause ends at once.
    if (keys_.HasKey()) return true;
    pollfd ready{keys_.Fd(), POLLIN, 0};
    return !keys_.AtEnd() && poll(&ready, 1, 0) > 0;
  }
  // What was typed before the pause is queued first and does not end it.
  keys_.ReadAvailable(Now());
  const long before = keys_.Arrived();
  for (;;) {
    if (!Holding() && keys_.Arrived() > before) return true;
    if (deadline && Now() >= *deadline) return false;
    if (!deadline && keys_.AtEnd()) return false;  // a terminal that is gone sends nothing more
    std::optional<Nanos> next = deadline;
    const std::optional<Nanos> decoding = keys_.Deadline();
    if (decoding && (!next || *decoding < *next)) next = decoding;
    WaitOnce(next, true);
  }
}

void HostBackend::SleepUntil(Nanos deadline) {
  if (!OnTerminal()) {
    const Nanos now = Now();
    if (deadline > now) skipped_ += deadline - now;
    return;
  }
  // After the end the terminal is the user's again: what is typed there is left to the kernel
  // until a key is asked for.
  while (Now() < deadline) WaitOnce(deadline, keys_.Terminal() && !finished_);
}

void HostBackend::StartTone(int hertz, Nanos duration) {
#if defined(KDMKTONE)
  if (toneFd_ >= 0) ioctl(toneFd_, KDMKTONE, ToneArgument(hertz, duration));
#else
  (void)hertz;
  (void)duration;
#endif
}

void HostBackend::DiscardTypeahead() {
  // The rest of a redirected input is not typeahead: nothing is dropped there.
  if (!keys_.Terminal()) return;
  tcflush(InputFd, TCIFLUSH);
  keys_.Discard();
}

// A closed descriptor would be handed out by the next open(2), and the printer or a file
// would become the screen or the keyboard.
void GuardStandardDescriptors() {
  for (int fd : {STDIN_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  if (fcntl(STDOUT_FILENO, F_GETFD) < 0) ExitForOutputFailure(EBADF);
}

}  // namespace

// ---- Choosing and formatting ----

HostChoice ChooseHost(bool inputIsTerminal, bool outputIsTerminal, const char* term) {
  HostChoice choice;
  choice.keys = inputIsTerminal ? KeySource::Terminal : KeySource::Bytes;
  const bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
  choice.screen = outputIsTerminal && !dumb ? ScreenKind::Terminal : ScreenKind::Transcript;
  return choice;
}

std::string TranscriptFrame(const Grid& grid) {
  std::string out;
  for (const auto& row : grid) {
    std::string line;
    for (const Cell& cell : row) AppendUtf8(line, UnicodeFromCp437(cell.ch));
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  out += "\f\n";
  return out;
}

std::string RestoreSequence(const Grid& grid) {
  return RestoreSequenceAt(RowBelowContent(grid));
}

unsigned long ToneArgument(int hertz, Nanos duration) {
  if (hertz <= 0 || duration <= 0) return 0;
  const Nanos millis = std::clamp<Nanos>((duration + 500'000) / 1'000'000, 1, 0xFFFF);
  const long divisor = std::clamp<long>(1193180L / hertz, 1, 0xFFFF);
  return (static_cast<unsigned long>(millis) << 16) | static_cast<unsigned long>(divisor);
}

std::unique_ptr<Backend> MakeHostBackend() {
  GuardStandardDescriptors();
  std::setlocale(LC_ALL, "");
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  // Numbers read and look the same in every locale.
  std::setlocale(LC_NUMERIC, "C");
  const bool inputIsTerminal = isatty(STDIN_FILENO) == 1;
  const bool outputIsTerminal = isatty(STDOUT_FILENO) == 1;
  const HostChoice choice = ChooseHost(inputIsTerminal, outputIsTerminal, std::getenv("TERM"));
  return std::make_unique<HostBackend>(choice, utf8, inputIsTerminal && outputIsTerminal);
}
