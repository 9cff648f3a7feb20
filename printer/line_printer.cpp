#include "printer/line_printer.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/lp.h>
#include <linux/major.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "printer/messages.h"

namespace {

using Clock = std::chrono::steady_clock;

// The parallel port printers (major 6) and USB printers (major 180, minors 0-15) take the
// printer ioctls; other devices may give the same numbers another meaning.
bool IsPrinterPort(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned maj = major(st.st_rdev);
  return maj == LP_MAJOR || (maj == USB_CHAR_MAJOR && minor(st.st_rdev) < 16);
}

[[noreturn]] void Fail(const char* message) {
  throw PrinterFailure{message, {}};
}

// Refusals that mean the same when the device is opened and when it is written.
const char* RefusalMessage(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return PermissionDenied;
    case ENOSPC:
      return OutOfPaper;
    default:
      return nullptr;
  }
}

const char* OpenFailureMessage(int error) {
  const char* refusal = RefusalMessage(error);
  return refusal ? refusal : DeviceUnavailable;
}

// The parallel port driver has no poll of its own, so poll says "ready" at once while the
// printer still refuses bytes; a short nap keeps the wait from spinning.
void Nap(std::chrono::milliseconds length) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(length).count();
  timespec span{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (nanosleep(&span, &span) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool QueryPortStatus(int fd, int& status) {
  return IsPrinterPort(fd) && ioctl(fd, LPGETSTATUS, &status) == 0;
}

LinePrinterDevice::LinePrinterDevice(std::string path, bool createIfAbsent,
                                     std::chrono::milliseconds timeLimit,
                                     PrinterStatusQuery statusQuery)
    : path_(std::move(path)),
      createIfAbsent_(createIfAbsent),
      timeLimit_(timeLimit),
      statusQuery_(std::move(statusQuery)) {}

LinePrinterDevice::~LinePrinterDevice() {
  Close();
}

void LinePrinterDevice::Open() {
  Close();
  int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // A regular file is appended to, so nothing printed before is lost.
  struct stat st;
  if (stat(path_.c_str(), &st) == 0 ? S_ISREG(st.st_mode) : errno == ENOENT && createIfAbsent_)
    flags |= O_APPEND | O_CREAT;

  int fd;
  do {
    fd = open(path_.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Fail(OpenFailureMessage(errno));

  if (fstat(fd, &st) == 0) mayRaiseSigpipe_ = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  // A printer that reports an error fails the write at once instead of retrying for ever.
  if (IsPrinterPort(fd)) ioctl(fd, LPABORT, 1);
  fd_ = fd;
}

void LinePrinterDevice::Send(unsigned char byte) {
  if (fd_ < 0) Fail(DeviceUnavailable);
  const auto deadline = Clock::now() + timeLimit_;
  bool pollSaidReady = false;
  for (;;) {
    const ssize_t written = WriteByte(byte);
    if (written == 1) return;
    const int error = written < 0 ? errno : EAGAIN;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) Fail(WriteFailureMessage(error));

    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) Fail(DeviceTimeout);
    if (pollSaidReady) Nap(std::min(left, std::chrono::milliseconds(10)));
    pollfd p{fd_, POLLOUT, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    pollSaidReady = ready > 0;
  }
}

void LinePrinterDevice::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

const char* LinePrinterDevice::WriteFailureMessage(int error) {
  if (const char* refusal = RefusalMessage(error)) return refusal;
  switch (error) {
    case ENODEV:
    case ENXIO:
    case EPIPE:
      return DeviceUnavailable;
    case EIO: {
      int status = 0;
      if (!statusQuery_ || !statusQuery_(fd_, status)) return DeviceIoError;
      if (status & LP_POUTPA) return OutOfPaper;
      if (!(status & LP_PSELECD)) return DeviceTimeout;
      if (!(status & LP_PERRORP)) return DeviceFault;
      return DeviceIoError;
    }
    default:
      return DeviceIoError;
  }
}

// A FIFO whose reader has gone raises SIGPIPE on write; the program must live on and see
// EPIPE, so the signal is held back for the write and a SIGPIPE it raised is taken away.
ssize_t LinePrinterDevice::WriteByte(unsigned char byte) {
  if (!mayRaiseSigpipe_) return write(fd_, &byte, 1);

  sigset_t pipeSignal, saved, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

  const ssize_t written = write(fd_, &byte, 1);
  const int error = errno;
  if (written < 0 && error == EPIPE && !alreadyPending) {
    const timespec noWait{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &noWait);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = error;
  return written;
}
