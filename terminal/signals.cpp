#include "terminal/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// ---- What the handlers read ----

volatile sig_atomic_t resizePending = 0;
volatile sig_atomic_t continuePending = 0;
volatile sig_atomic_t rawWanted = 0;
volatile sig_atomic_t modesKnown = 0;
int modesFd = -1;
termios savedModes{};
termios rawModes{};

int wakePipe[2] = {-1, -1};

// Two buffers, so that a handler always finds one that is complete while the other is filled.
constexpr std::size_t RestoreCapacity = 64;
char restoreBytes[2][RestoreCapacity];
volatile sig_atomic_t restoreLength[2] = {0, 0};
volatile sig_atomic_t restoreCurrent = 0;
volatile sig_atomic_t restoreFd = -1;

// A stack overflow must still reach the handler.
alignas(16) char alternateStack[64 * 1024];

bool installed = false;

constexpr int DeathSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int CrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// Everything that arrives from outside; the crash signals cannot be held, as a fault while
// they are blocked kills the process without running the handler.
constexpr int AsynchronousSignals[] = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT,
                                       SIGTSTP, SIGCONT, SIGWINCH};

// ---- Handlers: only async-signal-safe calls ----

void WriteFromHandler(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

void RestoreFromHandler() {
  const int current = restoreCurrent;
  const int fd = restoreFd;
  if (fd >= 0 && restoreLength[current] > 0) {
    WriteFromHandler(fd, restoreBytes[current], static_cast<std::size_t>(restoreLength[current]));
  }
  RestoreSavedModes();
}

void Wake() {
  if (wakePipe[1] < 0) return;
  const ssize_t ignored = write(wakePipe[1], "", 1);  // a full pipe already means "wake up"
  (void)ignored;
}

void SetDisposition(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

// The terminal is put right, then the process dies by the same signal, so that whoever
// waits for it sees how it ended.
void OnDeathSignal(int sig) {
  RestoreFromHandler();
  SetDisposition(sig, SIG_DFL, 0);
  raise(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void OnStopSignal(int) {
  const int savedErrno = errno;
  RestoreFromHandler();
  // SIGSTOP rather than SIGTSTP again: the kernel discards a default SIGTSTP sent to a process
  // group that no shell looks after, and the stop was asked for.
  raise(SIGSTOP);
  errno = savedErrno;
}

void OnContinue(int) {
  const int savedErrno = errno;
  if (rawWanted && modesKnown) tcsetattr(modesFd, TCSANOW, &rawModes);
  continuePending = 1;
  Wake();
  errno = savedErrno;
}

void OnResize(int) {
  const int savedErrno = errno;
  resizePending = 1;
  Wake();
  errno = savedErrno;
}

// A program that calls exit() without finishing still gives the terminal back.
void RestoreAtExit() {
  RestoreFromHandler();
}

bool Ignored(int sig) {
  struct sigaction current {};
  sigaction(sig, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

}  // namespace

void InstallHostSignalHandlers() {
  if (installed) return;
  installed = true;
  SetDisposition(SIGPIPE, SIG_IGN, 0);
  if (pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;

  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);

  // A signal ignored by whoever started the program (nohup, a background job) stays ignored.
  for (int sig : DeathSignals) {
    if (!Ignored(sig)) SetDisposition(sig, OnDeathSignal, 0);
  }
  for (int sig : CrashSignals) SetDisposition(sig, OnDeathSignal, SA_ONSTACK);
  if (!Ignored(SIGTSTP)) SetDisposition(SIGTSTP, OnStopSignal, SA_RESTART);
  SetDisposition(SIGCONT, OnContinue, SA_RESTART);
  SetDisposition(SIGWINCH, OnResize, SA_RESTART);
  std::atexit(RestoreAtExit);
}

void SetHostTerminalModes(int fd, const termios& saved, const termios& raw) {
  HeldSignals held;
  modesKnown = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  modesFd = fd;
  savedModes = saved;
  rawModes = raw;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  modesKnown = 1;
}

void SetRawModesWanted(bool wanted) {
  rawWanted = wanted ? 1 : 0;
}

void RestoreSavedModes() {
  if (modesKnown) tcsetattr(modesFd, TCSANOW, &savedModes);
}

void SetRestoreBytes(int fd, std::string_view bytes) {
  const int current = restoreCurrent;
  const std::size_t length = std::min(bytes.size(), RestoreCapacity);
  if (restoreFd == fd && static_cast<std::size_t>(restoreLength[current]) == length &&
      std::memcmp(restoreBytes[current], bytes.data(), length) == 0) {
    return;
  }
  const int next = 1 - current;
  std::memcpy(restoreBytes[next], bytes.data(), length);
  restoreLength[next] = static_cast<sig_atomic_t>(length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  restoreFd = fd;
  restoreCurrent = next;
}

int HostWakeFd() {
  return wakePipe[0];
}

bool HostSignalEventsPending() {
  return resizePending || continuePending;
}

HostSignalEvents TakeHostSignalEvents() {
  if (wakePipe[0] >= 0) {
    char drain[64];
    while (read(wakePipe[0], drain, sizeof drain) > 0) {
    }
  }
  // Each flag is cleared before it is acted on, so a signal that comes meanwhile is seen again.
  HostSignalEvents events;
  if (resizePending) {
    resizePending = 0;
    events.resized = true;
  }
  if (continuePending) {
    continuePending = 0;
    events.continued = true;
  }
  return events;
}

HeldSignals::HeldSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : AsynchronousSignals) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &previous_);
}

HeldSignals::~HeldSignals() {
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}
