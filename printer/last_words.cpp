#include "printer/last_words.h"

#include <signal.h>

#include "terminal/kept_modes.h"

namespace {

KeptModes printerModes;

volatile sig_atomic_t helperGroup = 0;
static_assert(sizeof(pid_t) <= sizeof(sig_atomic_t), "a handler reads the group whole");

int watchedTerminal = -1;

}  // namespace

void RememberPrinterModes(int fd, const termios& modes) {
  printerModes.Keep(fd, modes);
}

void ForgetPrinterModes() {
  printerModes.Forget();
}

void RememberHelperGroup(pid_t group) {
  helperGroup = group;
}

void ForgetHelperGroup() {
  helperGroup = 0;
}

void PrinterLastWords(bool dying) {
  if (!dying) return;
  printerModes.PutBack();
  // Asked to end, the helper cancels a job the scheduler does not have yet and ends within a
  // second; whatever it left behind ends with it. A stopped helper is let go on to hear it.
  if (helperGroup > 0) {
    kill(-static_cast<pid_t>(helperGroup), SIGTERM);
    kill(-static_cast<pid_t>(helperGroup), SIGCONT);
  }
}

void WatchTerminalWhilePrinting(int fd) {
  watchedTerminal = fd;
}

int PollWatchingTerminal(pollfd& one, int timeoutMs) {
  if (watchedTerminal < 0) return poll(&one, 1, timeoutMs);
  pollfd both[2] = {one, {watchedTerminal, 0, 0}};
  const int ready = poll(both, 2, timeoutMs);
  one.revents = both[0].revents;
  if (ready <= 0 || both[1].revents == 0) return ready;
  // Should the run go on all the same (SIGHUP held or ignored), the wait goes on without the
  // terminal that is gone.
  watchedTerminal = -1;
  if (both[1].revents & POLLHUP) raise(SIGHUP);
  return one.revents != 0 ? 1 : poll(&one, 1, timeoutMs);
}
