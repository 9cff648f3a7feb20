// Writing to a device whose failure raises a signal (SIGPIPE from a pipe or FIFO whose reader
// has gone, SIGXFSZ from a file at its size limit): the program lives on and sees the error.
#pragma once

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

// Runs `write` with `sig` held back, and takes away the one it raised, so that the caller
// sees the error (EPIPE for SIGPIPE, EFBIG for SIGXFSZ) whatever the signal's disposition.
template <typename Write>
ssize_t WithoutSignal(int sig, int raisedBy, Write write) {
  sigset_t only, saved, pending;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_BLOCK, &only, &saved);
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, sig) == 1;

  const ssize_t written = write();
  const int error = errno;
  if (written < 0 && error == raisedBy && !alreadyPending) {
    const timespec noWait{0, 0};
    sigtimedwait(&only, nullptr, &noWait);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = error;
  return written;
}
