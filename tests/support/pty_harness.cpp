#include "support/pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "terminal/cp437.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

int PaletteIndex(const VTermColor& color, bool isDefault) {
  if (isDefault || !VTERM_COLOR_IS_INDEXED(&color)) return -1;
  return color.indexed.idx;
}

}  // namespace

// ---- The emulator ----

struct PtySession::Emulator {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  bool cursorVisible = true;
  VTermScreenCallbacks callbacks{};

  Emulator(int rows, int columns) {
    vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 1);
    screen = vterm_obtain_screen(vt);
    callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) -> int {
      if (prop == VTERM_PROP_CURSORVISIBLE)
        static_cast<Emulator*>(user)->cursorVisible = value->boolean;
      return 1;
    };
    vterm_screen_set_callbacks(screen, &callbacks, this);
    vterm_screen_reset(screen, 1);
  }
  ~Emulator() { vterm_free(vt); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;
};

// ---- Starting and ending ----

PtySession::PtySession(const std::string& binary, PtyOptions options)
    : rows_(options.rows), columns_(options.columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) Fail("openpty");
  if (tcgetattr(slave_, &initial_) != 0) Fail("tcgetattr");
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  emulator_ = std::make_unique<Emulator>(rows_, columns_);

  pid_ = fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    close(master_);
    const int slave = dup(slave_);  // login_tty closes it; the copy is not close-on-exec
    if (login_tty(slave) != 0) _exit(126);
    PrepareChild(options.environment, options.ignoredSignals, options.fileSizeLimit);
    ExecProgram(binary, options.arguments);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
  if (!exitStatus_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) close(master_);
  close(slave_);
}

void PtySession::Reap(int status) {
  exitStatus_ = StatusOf(status);
}

bool PtySession::Running() {
  if (exitStatus_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    Reap(status);
    return false;
  }
  return true;
}

int PtySession::WaitExit(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!exitStatus_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      Reap(status);
      break;
    }
    if (Clock::now() >= end) return -1;
    Pump(std::chrono::milliseconds(20));
  }
  Pump();
  return *exitStatus_;
}

bool PtySession::WaitStopped(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid_, &status, WNOHANG | WUNTRACED);
    if (got == pid_ && WIFSTOPPED(status)) {
      Pump();
      return true;
    }
    if (got == pid_) {
      Reap(status);
      return false;
    }
    if (Clock::now() >= end) return false;
    Pump(std::chrono::milliseconds(20));
  }
}

// ---- Talking to the program ----

void PtySession::Pump(std::chrono::milliseconds wait) {
  if (!reading_ || master_ < 0) {
    if (wait.count() > 0) {
      const timespec nap{0, static_cast<long>(std::min<long long>(wait.count(), 999) * 1000000)};
      nanosleep(&nap, nullptr);
    }
    return;
  }
  pollfd ready{master_, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    output_.append(buffer, static_cast<std::size_t>(n));
    vterm_input_write(emulator_->vt, buffer, static_cast<std::size_t>(n));
  }
  vterm_screen_flush_damage(emulator_->screen);
}

bool PtySession::WaitUntil(const std::function<bool()>& predicate,
                           std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    Pump();
    if (predicate()) return true;
    if (Clock::now() >= end) return false;
    Pump(std::chrono::milliseconds(20));
  }
}

bool PtySession::WaitForText(std::string_view text, std::chrono::milliseconds limit) {
  return WaitUntil([&] { return ScreenContains(text); }, limit);
}

bool PtySession::WaitUntilWaiting(std::chrono::milliseconds limit) {
  const std::string syscallFile = "/proc/" + std::to_string(pid_) + "/syscall";
  const long waits[] = {SYS_poll,        SYS_ppoll,     SYS_select,
                        SYS_pselect6,    SYS_read,      SYS_epoll_wait,
                        SYS_epoll_pwait, SYS_nanosleep, SYS_clock_nanosleep};
  const auto end = Clock::now() + limit;
  for (;;) {
    Pump();
    char text[64] = {};
    const int fd = open(syscallFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    // "running", or the number of the system call the program is blocked in.
    if (n > 0 && text[0] >= '0' && text[0] <= '9') {
      const long number = std::strtol(text, nullptr, 10);
      if (std::find(std::begin(waits), std::end(waits), number) != std::end(waits)) {
        Pump();  // all it wrote before it began to wait
        return true;
      }
    }
    if (Clock::now() >= end) return false;
    Pump(std::chrono::milliseconds(2));
  }
}

void PtySession::SendKeys(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      Pump(std::chrono::milliseconds(10));
      continue;
    }
    if (n < 0) Fail("write to the terminal");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtySession::StallReading() {
  reading_ = false;
  // A description of its own, so that the program's stays as it was.
  const int filler = open(ptsname(master_), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (filler < 0) Fail("open the terminal to fill it");
  const std::string nuls(4096, '\0');
  // The kernel moves what was written on to the reading side a little later, which makes
  // room again: the terminal is full once several rounds in a row take nothing.
  for (int idle = 0; idle < 5;) {
    std::size_t taken = 0;
    for (std::size_t chunk = nuls.size(); chunk > 0; chunk /= 2) {
      ssize_t n;
      while ((n = write(filler, nuls.data(), chunk)) > 0) taken += static_cast<std::size_t>(n);
    }
    idle = taken == 0 ? idle + 1 : 0;
    const timespec settle{0, 2'000'000};
    nanosleep(&settle, nullptr);
  }
  close(filler);
}

void PtySession::ResumeReading() {
  reading_ = true;
}

void PtySession::MakeSharedOutputNonBlocking() {
  fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK);
}

void PtySession::HangUp() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void PtySession::Resize(int rows, int columns) {
  Pump();
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(emulator_->vt, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (ioctl(master_, TIOCSWINSZ, &size) != 0) Fail("TIOCSWINSZ");
}

void PtySession::Signal(int sig) {
  kill(pid_, sig);
}

termios PtySession::TermiosOfSlave() const {
  termios modes{};
  if (tcgetattr(slave_, &modes) != 0) Fail("tcgetattr");
  return modes;
}

// ---- The screen ----

TerminalCell PtySession::CellAt(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(emulator_->screen, VTermPos{row - 1, column - 1}, &cell);
  TerminalCell out;
  if (cell.chars[0] == 0) {
    out.text = " ";
  } else {
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
      AppendUtf8(out.text, cell.chars[i]);
  }
  out.fg = PaletteIndex(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
  out.bg = PaletteIndex(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
  out.bold = cell.attrs.bold;
  out.blink = cell.attrs.blink;
  out.reverse = cell.attrs.reverse;
  return out;
}

std::string PtySession::Row(int row) const {
  std::string text;
  for (int c = 1; c <= columns_; ++c) text += CellAt(row, c).text;
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::string> PtySession::ScreenRows() const {
  std::vector<std::string> rows;
  for (int r = 1; r <= rows_; ++r) rows.push_back(Row(r));
  return rows;
}

std::string PtySession::ScreenText() const {
  std::string text;
  for (int r = 1; r <= rows_; ++r) {
    text += (r < 10 ? " " : "") + std::to_string(r) + "|" + Row(r) + "\n";
  }
  return text;
}

bool PtySession::ScreenContains(std::string_view text) const {
  for (int r = 1; r <= rows_; ++r) {
    if (Row(r).find(text) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> PtySession::ColorRows() const {
  // Terminal palette index to PC colour number.
  constexpr int PcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  auto pc = [&](int index, int fallback) {
    return index < 0 ? fallback : PcColour[index % 8] + (index >= 8 ? 8 : 0);
  };
  std::vector<std::string> rows;
  for (int r = 1; r <= rows_; ++r) {
    std::string layer;
    for (int c = 1; c <= columns_; ++c) {
      const TerminalCell cell = CellAt(r, c);
      const int bg = pc(cell.bg, 0);
      const int fg = cell.text == " " ? 7 : pc(cell.fg, 7);
      if (bg == 0 && fg == 7 && !cell.reverse) {
        layer += '.';
      } else if (bg == 0 && !cell.reverse) {
        layer += "0123456789abcdef"[fg];
      } else {
        layer += '#';
      }
    }
    layer.erase(layer.find_last_not_of('.') + 1);
    rows.push_back(layer);
  }
  return rows;
}

bool PtySession::CursorVisible() const {
  return emulator_->cursorVisible;
}

int PtySession::CursorRow() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(emulator_->vt), &pos);
  return pos.row + 1;
}

int PtySession::CursorColumn() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(emulator_->vt), &pos);
  return pos.col + 1;
}

bool PtySession::PenIsDefault() const {
  VTermState* state = vterm_obtain_state(emulator_->vt);
  VTermValue fg{}, bg{}, reverse{}, blink{}, bold{};
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg);
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg);
  vterm_state_get_penattr(state, VTERM_ATTR_REVERSE, &reverse);
  vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &blink);
  vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &bold);
  return VTERM_COLOR_IS_DEFAULT_FG(&fg.color) && VTERM_COLOR_IS_DEFAULT_BG(&bg.color) &&
         !reverse.boolean && !blink.boolean && !bold.boolean;
}

void PtySession::ForgetScreen() {
  Pump();
  vterm_screen_reset(emulator_->screen, 1);
}

// ---- Redirected runs ----

RedirectedRun RunRedirected(const std::string& binary, const RedirectOptions& options) {
  signal(SIGPIPE, SIG_IGN);  // the program may stop reading its input at any time
  int input[2] = {-1, -1};
  if (options.inputFrom == InputFrom::File) {
    input[0] = memfd_create("keys", MFD_CLOEXEC);
    if (input[0] < 0) Fail("memfd_create");
    if (write(input[0], options.input.data(), options.input.size()) !=
        static_cast<ssize_t>(options.input.size())) {
      Fail("write the input");
    }
    lseek(input[0], 0, SEEK_SET);
  } else if (pipe2(input, O_CLOEXEC) != 0) {
    Fail("pipe");
  }
  int output[2] = {-1, -1};
  int errors[2] = {-1, -1};
  if (pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) Fail("pipe");
  if (options.output == OutputTo::ClosedPipe) {
    close(output[0]);
    output[0] = -1;
  }

  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    setsid();  // no controlling terminal: nothing can reach the test's own terminal
    dup2(input[0], STDIN_FILENO);
    switch (options.output) {
      case OutputTo::Pipe:
      case OutputTo::ClosedPipe:
        dup2(output[1], STDOUT_FILENO);
        break;
      case OutputTo::DevFull: {
        const int full = open("/dev/full", O_WRONLY);
        dup2(full, STDOUT_FILENO);
        break;
      }
      case OutputTo::Closed:
        close(STDOUT_FILENO);
        break;
    }
    dup2(errors[1], STDERR_FILENO);
    PrepareChild(options.environment);
    ExecProgram(binary, options.arguments);
  }
  close(output[1]);
  close(errors[1]);
  int writeInput = -1;
  if (options.inputFrom == InputFrom::Pipe) {
    close(input[0]);
    writeInput = input[1];
    fcntl(writeInput, F_SETFL, O_NONBLOCK);
  } else {
    close(input[0]);
  }

  RedirectedRun run;
  std::string pending = options.inputFrom == InputFrom::Pipe ? options.input : "";
  std::size_t sent = 0;
  std::size_t laterSent = 0;
  std::size_t searchFrom = 0;
  const auto end = Clock::now() + options.limit;
  bool exited = false;
  int waitStatus = 0;
  for (;;) {
    while (writeInput >= 0 && laterSent < options.later.size()) {
      const LaterKeys& later = options.later[laterSent];
      const std::size_t at = run.output.find(later.after, searchFrom);
      if (at == std::string::npos) break;
      searchFrom = at + later.after.size();
      if (later.then) later.then();
      pending += later.keys;
      ++laterSent;
    }
    if (writeInput >= 0 && sent == pending.size() && laterSent == options.later.size()) {
      close(writeInput);
      writeInput = -1;
    }
    const int waitingInput = sent < pending.size() ? writeInput : -1;
    pollfd fds[3] = {{output[0], POLLIN, 0}, {errors[0], POLLIN, 0}, {waitingInput, POLLOUT, 0}};
    const bool outputOpen = output[0] >= 0 || errors[0] >= 0;
    if (!outputOpen && exited) break;
    if (Clock::now() >= end) {
      kill(pid, SIGKILL);
      waitpid(pid, &waitStatus, 0);
      exited = false;
      break;
    }
    poll(fds, 3, 20);
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? output[0] : errors[0];
      if (fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? run.output : run.errors).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
      }
    }
    if (writeInput >= 0 && sent < pending.size() && fds[2].revents != 0) {
      const ssize_t n = write(writeInput, pending.data() + sent, pending.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (errno != EAGAIN && errno != EINTR) {
        close(writeInput);  // the program stopped reading
        writeInput = -1;
      }
    }
    if (!exited && waitpid(pid, &waitStatus, WNOHANG) == pid) exited = true;
  }
  if (writeInput >= 0) close(writeInput);
  for (int fd : {output[0], errors[0]}) {
    if (fd >= 0) close(fd);
  }
  run.status = exited ? StatusOf(waitStatus) : -1;
  return run;
}
