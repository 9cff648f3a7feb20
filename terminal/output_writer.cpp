#include "terminal/output_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "terminal/signals.h"

namespace {

// A terminal that could not be opened again: its shared description is made non-blocking for
// each write and given its flags back before anything else can run.
int sharedBlockingFd = -1;

int OpenAgain(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

[[noreturn]] void ExitForFailureOf(const char* what, const char* why) {
  RestoreBeforeEnd();
  char line[200];
  const int length = std::snprintf(line, sizeof line, "teamcost: cannot %s: %s\n", what, why);
  if (length > 0) {
    const ssize_t ignored =
        write(STDERR_FILENO, line, std::min<std::size_t>(length, sizeof line - 1));
    (void)ignored;
  }
  _exit(1);
}

[[noreturn]] void ExitForFailureOn(int fd, int error) {
  // A signal that waited for the write ends the process as it asked to.
  LetHeldSignalsThrough();
  struct stat st;
  if (error == EIO && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
    // The terminal hung up. The kernel's SIGHUP may not have arrived yet (it goes to the
    // session's leader first); the run ends by it all the same, even where it was ignored.
    raise(SIGHUP);
  }
  // Whoever read the output has gone (`teamcost < keys | head -1`): the run ends without a
  // word, as a filter killed by SIGPIPE does.
  if (error == EPIPE) EndBySignal(SIGPIPE);
  ExitForOutputFailure(error);
}

}  // namespace

void UseOwnTerminalOutput(int fd) {
  struct stat shared;
  if (!isatty(fd) || fstat(fd, &shared) != 0) return;
  char name[256];
  int own = -1;
  if (ttyname_r(fd, name, sizeof name) == 0) own = OpenAgain(name);
  if (own < 0) own = OpenAgain("/proc/self/fd/" + std::to_string(fd));
  struct stat opened;
  if (own >= 0 && fstat(own, &opened) == 0 && S_ISCHR(opened.st_mode) &&
      opened.st_rdev == shared.st_rdev && dup2(own, fd) == fd) {
    close(own);
    return;
  }
  if (own >= 0) close(own);
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) sharedBlockingFd = fd;
}

void WriteAllOrExit(int fd, const char* data, std::size_t length) {
  const bool shared = fd == sharedBlockingFd;
  while (length > 0) {
    int flags = 0;
    if (shared) {
      flags = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    const ssize_t n = write(fd, data, length);
    const int error = errno;
    if (shared) fcntl(fd, F_SETFL, flags);
    if (n > 0) {
      data += n;
      length -= static_cast<std::size_t>(n);
    } else if (n < 0 && error == EINTR) {
      continue;
    } else if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      ppoll(&ready, 1, nullptr, SignalMaskOutsideHolds());
    } else {
      ExitForFailureOn(fd, n < 0 ? error : EIO);
    }
  }
}

void ExitForOutputFailure(int error) {
  ExitForFailureOf("write to standard output", std::strerror(error));
}

void ExitForInputFailure(int error) {
  ExitForFailureOf("read standard input", std::strerror(error));
}

void ExitForClosedInput() {
  ExitForFailureOf("read standard input", "it is closed");
}
