#include "terminal/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "terminal/kept_modes.h"

namespace {

// ---- What the handlers read ----

volatile sig_atomic_t resizePending = 0;
volatile sig_atomic_t continuePending = 0;
volatile sig_atomic_t rawWanted = 0;
KeptModes savedModes;  // the user's, put back before the process stops or dies
KeptModes rawModes;    // the run's, set again when it continues

int wakePipe[2] = {-1, -1};

std::atomic<LastWords> lastWords{nullptr};
static_assert(std::atomic<LastWords>::is_always_lock_free, "a handler may read it");

// Two buffers, so that a handler always finds one that is complete while the other is filled.
constexpr std::size_t RestoreCapacity = 64;
char restoreBytes[2][RestoreCapacity];
volatile sig_atomic_t restoreLength[2] = {0, 0};
volatile sig_atomic_t restoreCurrent = 0;
volatile sig_atomic_t restoreFd = -1;

// A stack overflow must still reach the handler.
alignas(16) char alternateStack[64 * 1024];

bool installed = false;

// Every signal whose default action ends the process, the real-time ones added at run time
// (their numbers are known only then). SIGPIPE is left out: it is ignored, so that a broken
// pipe is an EPIPE from write(2); so is SIGXFSZ, so that a printer file at its size limit is
// an EFBIG.
constexpr int DeathSignals[] = {
    SIGTERM,   SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGSYS,  SIGTRAP, SIGIO,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
};
constexpr int CrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// Death signals that a fault of the program itself may raise (a breakpoint, a forbidden system
// call); like the crash signals they cannot be held, as the kernel kills a process that
// blocks them when they arrive that way.
constexpr int SynchronousDeathSignals[] = {SIGTRAP, SIGSYS};
constexpr int JobSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};

// How long a handler waits for the terminal to take the restore bytes: a terminal that is
// merely busy takes them well within it, and one that reads nothing does not hold up a kill.
constexpr long RestoreWaitNanos = 500'000'000;

bool IsSynchronousDeathSignal(int sig) {
  for (int s : SynchronousDeathSignals)
    if (s == sig) return true;
  return false;
}

template <typename Each>
void ForEachDeathSignal(Each each) {
  for (int sig : DeathSignals) each(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) each(sig);
}

// Everything that arrives from outside and may be held while a frame is written. Worked out
// once: a frame is written many times a second.
const sigset_t& AsynchronousSignals() {
  static const sigset_t set = [] {
    sigset_t all;
    sigemptyset(&all);
    ForEachDeathSignal([&](int sig) {
      if (!IsSynchronousDeathSignal(sig)) sigaddset(&all, sig);
    });
    for (int sig : JobSignals) sigaddset(&all, sig);
    return all;
  }();
  return set;
}

// The signal mask outside every hold; null while nothing is held.
const sigset_t* maskOutsideHolds = nullptr;

// ---- Handlers: only async-signal-safe calls ----

long long MonotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Waits for room while the terminal is full, up to RestoreWaitNanos in all; a descriptor that
// would block is made non-blocking for the while, so that the wait keeps its bound.
void WriteFromHandler(int fd, const char* data, std::size_t length) {
  const int flags = fcntl(fd, F_GETFL);
  const bool madeNonBlocking =
      flags >= 0 && (flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  const long long deadline = MonotonicNanos() + RestoreWaitNanos;
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    const long long left = deadline - MonotonicNanos();
    if (left <= 0) break;
    pollfd room{fd, POLLOUT, 0};
    poll(&room, 1, static_cast<int>((left + 999'999) / 1'000'000));
  }
  if (madeNonBlocking) fcntl(fd, F_SETFL, flags);
}

void RestoreFromHandler(bool dying) {
  if (const LastWords words = lastWords.load()) words(dying);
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

// While a handler runs, the other signals that end or stop the process wait, so that the
// restore bytes go out once.
void SetDisposition(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  if (handler == SIG_DFL || handler == SIG_IGN) {
    sigemptyset(&action.sa_mask);
  } else {
    action.sa_mask = AsynchronousSignals();
  }
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

// The terminal is put right, then the process dies by the same signal, so that whoever
// waits for it sees how it ended.
void OnDeathSignal(int sig) {
  RestoreFromHandler(true);
  if (sig == SIGQUIT) {
    // The terminal's quit key is the way out of a run: what was typed ahead is dropped, as the
    // terminal drops it for its own keys, and no core file is left for a run that was asked
    // to end.
    if (savedModes.Known()) tcflush(savedModes.Fd(), TCIFLUSH);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  }
  SetDisposition(sig, SIG_DFL, 0);
  raise(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// The terminal the run is at has hung up: every descriptor open on it says so.
bool TerminalHungUp() {
  pollfd fds[2] = {{savedModes.Fd(), 0, 0}, {restoreFd, 0, 0}};
  if (poll(fds, 2, 0) <= 0) return false;
  return ((fds[0].revents | fds[1].revents) & POLLHUP) != 0;
}

// SIGHUP where whoever started the run had it ignored (nohup): a hangup of the terminal still
// ends the run, as there is nothing left to read keys from or draw on; a SIGHUP from kill(1)
// while the terminal is there stays ignored.
void OnHangupWhereIgnored(int sig) {
  const int savedErrno = errno;
  if (TerminalHungUp()) OnDeathSignal(sig);
  errno = savedErrno;
}

void OnStopSignal(int) {
  const int savedErrno = errno;
  RestoreFromHandler(false);
  // SIGSTOP rather than SIGTSTP again: the kernel discards a default SIGTSTP sent to a process
  // group that no shell looks after, and the stop was asked for.
  raise(SIGSTOP);
  errno = savedErrno;
}

void OnContinue(int) {
  const int savedErrno = errno;
  if (rawWanted) rawModes.PutBack();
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
  RestoreFromHandler(true);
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

  // A signal ignored by whoever started the program (nohup, a background job) stays ignored,
  // but for the hangup of its terminal.
  ForEachDeathSignal([](int sig) {
    if (!Ignored(sig)) {
      SetDisposition(sig, OnDeathSignal, SA_ONSTACK);
    } else if (sig == SIGHUP) {
      SetDisposition(sig, OnHangupWhereIgnored, SA_ONSTACK | SA_RESTART);
    }
  });
  for (int sig : CrashSignals) SetDisposition(sig, OnDeathSignal, SA_ONSTACK);
  SetDisposition(SIGXFSZ, SIG_IGN, 0);
  if (!Ignored(SIGTSTP)) SetDisposition(SIGTSTP, OnStopSignal, SA_RESTART);
  SetDisposition(SIGCONT, OnContinue, SA_RESTART);
  SetDisposition(SIGWINCH, OnResize, SA_RESTART);
  std::atexit(RestoreAtExit);
}

void EndBySignal(int sig) {
  RestoreBeforeEnd();
  SetDisposition(sig, SIG_DFL, 0);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void SetHostTerminalModes(int fd, const termios& saved, const termios& raw) {
  HeldSignals held;
  savedModes.Keep(fd, saved);
  rawModes.Keep(fd, raw);
}

void SetRawModesWanted(bool wanted) {
  rawWanted = wanted ? 1 : 0;
}

void RestoreSavedModes() {
  savedModes.PutBack();
}

void RestoreBeforeEnd() {
  RestoreFromHandler(true);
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

void SetLastWords(LastWords words) {
  lastWords.store(words);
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

const sigset_t* SignalMaskOutsideHolds() {
  return maskOutsideHolds;
}

void LetHeldSignalsThrough() {
  if (maskOutsideHolds != nullptr) sigprocmask(SIG_SETMASK, maskOutsideHolds, nullptr);
}

HeldSignals::HeldSignals() {
  sigprocmask(SIG_BLOCK, &AsynchronousSignals(), &previous_);
  if (maskOutsideHolds == nullptr) {
    maskOutsideHolds = &previous_;
    outermost_ = true;
  }
}

HeldSignals::~HeldSignals() {
  if (outermost_) maskOutsideHolds = nullptr;
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}
