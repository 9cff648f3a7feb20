#include "terminal/output_writer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "terminal/signals.h"

void WriteAllOrExit(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, -1);
    } else {
      ExitForOutputFailure(n < 0 ? errno : EIO);
    }
  }
}

void ExitForOutputFailure(int error) {
  RestoreSavedModes();
  char line[200];
  const int length = std::snprintf(
      line, sizeof line, "teamcost: cannot write to standard output: %s\n", std::strerror(error));
  if (length > 0) {
    const ssize_t ignored =
        write(STDERR_FILENO, line, std::min<std::size_t>(length, sizeof line - 1));
    (void)ignored;
  }
  _exit(1);
}
