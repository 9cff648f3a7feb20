// The host's event loop: standard input in raw mode when it is a terminal (redirected bytes
// otherwise), the signal handlers, the clock, and the waits for keys, time and signals.
#pragma once

#include <termios.h>

#include <optional>

#include "console/backend.h"
#include "terminal/host_clock.h"
#include "terminal/host_keys.h"
#include "terminal/signals.h"

class HostLoop {
 public:
  // What the backend does between the waits for keys.
  class Host {
   public:
    virtual ~Host() = default;
    // A resize or a return from suspension happened.
    virtual void OnSignalEvents(const HostSignalEvents& events) = 0;
    // While true, keys stay queued and are not handed out (a notice asks for a larger window),
    // and Ctrl+C typed at the terminal ends the run.
    virtual bool HoldingKeys() const = 0;
  };

  // Installs the signal handlers and, when `terminal`, puts standard input into raw mode;
  // `utf8`: the locale's codeset is UTF-8, which decides how the terminal's high bytes read.
  HostLoop(bool terminal, bool utf8, Host& host);
  ~HostLoop();
  HostLoop(const HostLoop&) = delete;
  HostLoop& operator=(const HostLoop&) = delete;

  const HostClock& Clock() const { return clock_; }
  HostClock& Clock() { return clock_; }

  // Backend::ReadKey, WaitForKeyDown and DiscardTypeahead; signal events that come meanwhile
  // go to the host between waits.
  int ReadKey();
  bool WaitForKeyDown(std::optional<Nanos> deadline);
  void DiscardTypeahead();
  // Waits until `deadline`, taking keys meanwhile; false, early, once a signal event is
  // pending, which is left to the caller (TakeHostSignalEvents). After GiveBackModes what is
  // typed is left to the kernel until a key is asked for.
  bool WaitUntil(Nanos deadline);

  // The end of the session: the terminal's own modes come back. Idempotent.
  void GiveBackModes();
  // After GiveBackModes: one keystroke, not echoed; the user's modes are back afterwards.
  int ReadKeyAfterFinish();

 private:
  // One wait for input, a signal or `deadline`, whichever comes first; true when the
  // signal handlers' wake-up pipe woke it.
  bool WaitOnce(std::optional<Nanos> deadline, bool watchInput);
  // One wait for a key: signal events that came go to the host.
  void WaitForKeys(std::optional<Nanos> deadline);
  // After keys were read, `queuedBefore` of them queued before: Ctrl+C among the new ones ends
  // the run while keys are held.
  void EndIfInterrupted(std::size_t queuedBefore);

  Host& host_;
  HostClock clock_;
  HostKeys keys_;
  bool haveModes_ = false;
  bool givenBack_ = false;
  termios saved_{};
};
