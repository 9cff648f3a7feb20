// Keys for the host backends: standard input in raw mode when it is a terminal (redirected
// bytes otherwise), and the waiting for keys, time and signals that goes with it.
#pragma once

#include <termios.h>

#include <optional>

#include "console/backend.h"
#include "terminal/host_keys.h"
#include "terminal/signals.h"

class KeyReader {
 public:
  // What the backend does while the reader waits.
  class Host {
   public:
    virtual ~Host() = default;
    // A resize or a return from suspension happened.
    virtual void OnSignalEvents(const HostSignalEvents& events) = 0;
    // While true, keys stay queued and are not handed out (the window is too small).
    virtual bool HoldingKeys() const = 0;
  };

  // Installs the signal handlers and, when `terminal`, puts standard input into raw mode;
  // `utf8`: the locale's codeset is UTF-8, which decides how the terminal's high bytes read.
  KeyReader(bool terminal, bool utf8, Host& host);
  ~KeyReader();
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  bool Terminal() const { return keys_.Terminal(); }

  // Monotonic time, with the time the transcript did not spend added.
  Nanos Now() const;
  // Moves the clock to `deadline` without waiting (the transcript takes no time).
  void SkipTo(Nanos deadline);

  // Backend::ReadKey, WaitForKeyDown and DiscardTypeahead.
  int ReadKey();
  bool WaitForKeyDown(std::optional<Nanos> deadline);
  void DiscardTypeahead();
  // Waits until `deadline`, taking keys and signals meanwhile; after GiveBackModes what is
  // typed is left to the kernel until a key is asked for.
  void SleepUntil(Nanos deadline);
  // One wait for input, a signal or `deadline`, whichever comes first.
  void WaitOnce(std::optional<Nanos> deadline, bool watchInput);

  // The end of the session: the terminal's own modes come back. Idempotent.
  void GiveBackModes();
  // After GiveBackModes: one keystroke, not echoed; the user's modes are back afterwards.
  int ReadKeyAfterFinish();

 private:
  Host& host_;
  HostKeys keys_;
  bool haveModes_ = false;
  bool givenBack_ = false;
  termios saved_{};
  Nanos skipped_ = 0;
};
