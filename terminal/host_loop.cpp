#include "terminal/host_loop.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int InputFd = STDIN_FILENO;

// Every byte as typed: no line editing, echo, flow control or CR translation, and no
// interrupt or suspend key, so that Ctrl+C is 3 and Ctrl+Z 26. The terminal's quit key
// (Ctrl+\) stays: it ends the run at any moment. What was written before it still reaches
// the screen (NOFLSH), so that the screen is kept whole.
termios RawModes(termios modes) {
  modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  modes.c_lflag |= ISIG | NOFLSH;
  modes.c_cc[VINTR] = _POSIX_VDISABLE;
  modes.c_cc[VSUSP] = _POSIX_VDISABLE;
#if defined(VDSUSP)
  modes.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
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

// Modes that the signal handlers put back before the process stops or dies, and set again
// when it continues.
void UseModes(const termios& saved, const termios& wanted) {
  SetHostTerminalModes(InputFd, saved, wanted);
  SetRawModesWanted(true);
  tcsetattr(InputFd, TCSANOW, &wanted);
}

void UseSavedModes(const termios& saved) {
  SetRawModesWanted(false);
  tcsetattr(InputFd, TCSANOW, &saved);
}

}  // namespace

HostLoop::HostLoop(bool terminal, bool utf8, Host& host)
    : host_(host),
      keys_(InputFd, terminal, utf8 ? KeyDecoder::Charset::Utf8 : KeyDecoder::Charset::Latin1) {
  InstallHostSignalHandlers();
  if (terminal && tcgetattr(InputFd, &saved_) == 0) {
    haveModes_ = true;
    UseModes(saved_, RawModes(saved_));
  }
}

HostLoop::~HostLoop() {
  GiveBackModes();
}

bool HostLoop::WaitOnce(std::optional<Nanos> deadline, bool watchInput) {
  pollfd fds[2] = {{HostWakeFd(), POLLIN, 0}, {keys_.Fd(), POLLIN, 0}};
  const nfds_t count = watchInput && keys_.WantsInput() ? 2 : 1;
  timespec timeout{};
  timespec* limit = nullptr;
  if (deadline) {
    const Nanos left = std::max<Nanos>(0, *deadline - clock_.Now());
    timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
    limit = &timeout;
  }
  if (ppoll(fds, count, limit, nullptr) < 0 && errno != EINTR) {
    // Should the wait itself fail, still do not spin.
    const timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  if (count == 2 && fds[1].revents != 0) {
    const std::size_t before = keys_.Queued();
    keys_.ReadOnce(clock_.Now());
    EndIfInterrupted(before);
  }
  // Only a key half decoded has a timeout to settle.
  if (keys_.Deadline()) keys_.Expire(clock_.Now());
  return fds[0].revents != 0;
}

void HostLoop::WaitForKeys(std::optional<Nanos> deadline) {
  // The wake pipe is drained only when a signal has written to it.
  if (WaitOnce(deadline, true) || HostSignalEventsPending())
    host_.OnSignalEvents(TakeHostSignalEvents());
}

int HostLoop::ReadKey() {
  if (givenBack_ && haveModes_) return ReadKeyAfterFinish();
  for (;;) {
    if (givenBack_ || !host_.HoldingKeys()) {
      if (keys_.HasKey()) return keys_.TakeKey();
      if (keys_.Exhausted()) return EndOfInputKey;
    }
    WaitForKeys(keys_.Deadline());
  }
}

int HostLoop::ReadKeyAfterFinish() {
  if (!givenBack_ || !haveModes_) return ReadKey();
  UseModes(saved_, SingleKeyModes(saved_));
  int key = EndOfInputKey;
  for (;;) {
    if (keys_.HasKey()) {
      key = keys_.TakeKey();
      break;
    }
    if (keys_.Exhausted()) break;
    WaitForKeys(keys_.Deadline());
  }
  UseSavedModes(saved_);
  return key;
}

bool HostLoop::WaitForKeyDown(std::optional<Nanos> deadline) {
  if (!keys_.Terminal()) {
    // Nobody is typing at redirected input: the pause ends at once.
    if (keys_.HasKey()) return true;
    pollfd ready{keys_.Fd(), POLLIN, 0};
    return !keys_.AtEnd() && poll(&ready, 1, 0) > 0;
  }
  // What was typed before the pause is queued first and does not end it.
  const std::size_t queued = keys_.Queued();
  keys_.ReadAvailable(clock_.Now());
  EndIfInterrupted(queued);
  const long before = keys_.Arrived();
  for (;;) {
    if (!host_.HoldingKeys() && keys_.Arrived() > before) return true;
    if (deadline && clock_.Now() >= *deadline) return false;
    if (!deadline && keys_.AtEnd()) return false;  // a terminal that is gone sends nothing more
    std::optional<Nanos> next = deadline;
    const std::optional<Nanos> decoding = keys_.Deadline();
    if (decoding && (!next || *decoding < *next)) next = decoding;
    WaitForKeys(next);
  }
}

// The notice holds every key, so that none answers a question the user has not seen; Ctrl+C,
// which the terminal's raw mode makes a key like any other, is the way out it offers.
void HostLoop::EndIfInterrupted(std::size_t queuedBefore) {
  constexpr int CtrlC = 3;
  if (!keys_.Terminal() || givenBack_ || !host_.HoldingKeys()) return;
  if (keys_.AmongNewest(CtrlC, keys_.Queued() - std::min(queuedBefore, keys_.Queued())))
    EndBySignal(SIGINT);
}

bool HostLoop::WaitUntil(Nanos deadline) {
  for (;;) {
    if (HostSignalEventsPending()) return false;
    if (clock_.Now() >= deadline) return true;
    // A wake-up byte left behind by a signal whose event was taken already.
    if (WaitOnce(deadline, keys_.Terminal() && !givenBack_) && !HostSignalEventsPending())
      TakeHostSignalEvents();
  }
}

void HostLoop::DiscardTypeahead() {
  // The rest of a redirected input is not typeahead: nothing is dropped there.
  if (!keys_.Terminal()) return;
  tcflush(InputFd, TCIFLUSH);
  keys_.Discard();
}

void HostLoop::GiveBackModes() {
  if (givenBack_) return;
  givenBack_ = true;
  if (haveModes_) UseSavedModes(saved_);
}
