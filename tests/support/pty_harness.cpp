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

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "support/screen.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

// ---- Starting and ending ----

PtySession::PtySession(const std::string& binary, PtyOptions options)
    : programIsChild_(options.programIsChild), terminal_(options.rows, options.columns, true) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) Fail("openpty");
  if (tcgetattr(slave_, &initial_) != 0) Fail("tcgetattr");
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);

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
    terminal_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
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
  pid_t program = pid_;
  if (programIsChild_) {
    const std::string self = std::to_string(pid_);
    const auto started = Clock::now();
    for (;;) {
      std::ifstream children("/proc/" + self + "/task/" + self + "/children");
      if (children >> program) break;
      if (Clock::now() - started >= limit) return false;
      Pump(std::chrono::milliseconds(2));
    }
  }
  const std::string syscallFile = "/proc/" + std::to_string(program) + "/syscall";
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
  terminal_.Resize(rows, columns);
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

std::vector<std::string> PtySession::ColorRows() const {
  return ::ColorRows(terminal_);
}

void PtySession::ForgetScreen() {
  Pump();
  terminal_.Reset();
}

// ---- Redirected runs ----

namespace {

// A program started with its standard streams redirected, and the test's ends of them: -1
// where there is none (input from a file, output not read).
struct RedirectedProgram {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
  int errors = -1;
};

// A file in memory holding `keys`, read from its start.
int KeysInMemory(const std::string& keys) {
  const int fd = memfd_create("keys", MFD_CLOEXEC);
  if (fd < 0) Fail("memfd_create");
  if (write(fd, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    Fail("write the input");
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// In the child: standard output as `to` says, `pipeEnd` being the writing end of the pipe.
void RedirectOutput(OutputTo to, int pipeEnd) {
  switch (to) {
    case OutputTo::Pipe:
    case OutputTo::ClosedPipe:
      dup2(pipeEnd, STDOUT_FILENO);
      break;
    case OutputTo::DevFull:
      dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
      break;
    case OutputTo::Closed:
      close(STDOUT_FILENO);
      break;
  }
}

RedirectedProgram StartRedirected(const std::string& binary, const RedirectOptions& options) {
  signal(SIGPIPE, SIG_IGN);  // the program may stop reading its input at any time
  int input[2] = {-1, -1};
  if (options.inputFrom == InputFrom::File) {
    input[0] = KeysInMemory(options.input);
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
    RedirectOutput(options.output, output[1]);
    dup2(errors[1], STDERR_FILENO);
    PrepareChild(options.environment);
    ExecProgram(binary, options.arguments);
  }
  close(input[0]);
  close(output[1]);
  close(errors[1]);
  if (input[1] >= 0) fcntl(input[1], F_SETFL, O_NONBLOCK);
  return RedirectedProgram{pid, input[1], output[0], errors[0]};
}

// The keys of a run whose input is a pipe: the first at once, each of the later ones once the
// output shows its text. The pipe is closed when all have been sent, or when the program
// stops reading.
class KeyFeed {
 public:
  KeyFeed(int pipe, const RedirectOptions& options)
      : pipe_(pipe), later_(options.later), pending_(pipe >= 0 ? options.input : "") {}
  ~KeyFeed() { Close(); }
  KeyFeed(const KeyFeed&) = delete;
  KeyFeed& operator=(const KeyFeed&) = delete;

  // Takes up the later keys whose text `output` now shows.
  void Follow(const std::string& output) {
    while (pipe_ >= 0 && laterSent_ < later_.size()) {
      const LaterKeys& later = later_[laterSent_];
      const std::size_t at = output.find(later.after, searchFrom_);
      if (at == std::string::npos) break;
      searchFrom_ = at + later.after.size();
      if (later.then) later.then();
      pending_ += later.keys;
      ++laterSent_;
    }
    if (sent_ == pending_.size() && laterSent_ == later_.size()) Close();
  }
  // The pipe while keys wait to go into it, otherwise -1.
  int Waiting() const { return sent_ < pending_.size() ? pipe_ : -1; }
  // Sends what the pipe takes now.
  void Send() {
    const ssize_t n = write(pipe_, pending_.data() + sent_, pending_.size() - sent_);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
    } else if (errno != EAGAIN && errno != EINTR) {
      Close();  // the program stopped reading
    }
  }

 private:
  void Close() {
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
  }

  int pipe_;
  const std::vector<LaterKeys>& later_;
  std::string pending_;
  std::size_t sent_ = 0;
  std::size_t laterSent_ = 0;
  std::size_t searchFrom_ = 0;
};

// Reads what a ready stream holds into `into`; closes it at its end.
void ReadReady(int& fd, short events, std::string& into) {
  if (fd < 0 || events == 0) return;
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    close(fd);
    fd = -1;
  }
}

// Gives the program its keys and reads its output and errors until it has ended and both
// are closed, or kills it when that takes longer than the limit.
RedirectedRun ReadUntilEnd(RedirectedProgram& program, const RedirectOptions& options) {
  RedirectedRun run;
  KeyFeed keys(program.input, options);
  const auto end = Clock::now() + options.limit;
  bool exited = false;
  int waitStatus = 0;
  for (;;) {
    keys.Follow(run.output);
    if (program.output < 0 && program.errors < 0 && exited) break;
    if (Clock::now() >= end) {
      kill(program.pid, SIGKILL);
      waitpid(program.pid, &waitStatus, 0);
      exited = false;
      break;
    }
    pollfd fds[3] = {
        {program.output, POLLIN, 0}, {program.errors, POLLIN, 0}, {keys.Waiting(), POLLOUT, 0}};
    poll(fds, 3, 20);
    ReadReady(program.output, fds[0].revents, run.output);
    ReadReady(program.errors, fds[1].revents, run.errors);
    if (fds[2].revents != 0) keys.Send();
    if (!exited && waitpid(program.pid, &waitStatus, WNOHANG) == program.pid) exited = true;
  }
  for (int fd : {program.output, program.errors}) {
    if (fd >= 0) close(fd);
  }
  run.status = exited ? StatusOf(waitStatus) : -1;
  return run;
}

}  // namespace

RedirectedRun RunRedirected(const std::string& binary, const RedirectOptions& options) {
  RedirectedProgram program = StartRedirected(binary, options);
  return ReadUntilEnd(program, options);
}
