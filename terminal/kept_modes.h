// A terminal's modes kept where a signal handler can put them back: the host's own terminal
// (terminal/signals.cpp) and a terminal printer (printer/last_words.cpp) each keep theirs so.
// POSIX alone, a layer of its own that both may use.
#pragma once

#include <signal.h>
#include <termios.h>

#include <atomic>

class KeptModes {
 public:
  // Keeps `modes` for the terminal `fd`. A handler that comes meanwhile sees none, never
  // half of them.
  void Keep(int fd, const termios& modes) {
    known_ = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    fd_ = fd;
    modes_ = modes;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    known_ = 1;
  }
  void Forget() { known_ = 0; }
  bool Known() const { return known_ != 0; }
  // The terminal they are for; -1 while none are kept.
  int Fd() const { return known_ ? fd_ : -1; }
  // Sets the kept modes on their terminal now, if any are kept. Async-signal-safe.
  void PutBack() const {
    if (known_) tcsetattr(fd_, TCSANOW, &modes_);
  }

 private:
  volatile sig_atomic_t known_ = 0;
  int fd_ = -1;
  termios modes_{};
};
