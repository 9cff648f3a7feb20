#include "printer/line_printer.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/lp.h>
#include <linux/major.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "printer/last_words.h"
#include "printer/messages.h"
#include "printer/without_signal.h"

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
    case EFBIG:  // a file at its size limit can take no more
      return OutOfPaper;
    default:
      return nullptr;
  }
}

// Out of descriptors (the program's or the system's) is no missing device: "any other error".
const char* OpenFailureMessage(int error) {
  if (const char* refusal = RefusalMessage(error)) return refusal;
  return error == EMFILE || error == ENFILE ? DeviceIoError : DeviceUnavailable;
}

// Every signal from outside (all but those a fault of the program raises) waits while it
// lives, so that a sheet goes into a file whole or not at all whatever comes meanwhile.
class OutsideSignalsHeld {
 public:
  OutsideSignalsHeld() {
    sigset_t outside;
    sigfillset(&outside);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
      sigdelset(&outside, sig);
    pthread_sigmask(SIG_BLOCK, &outside, &before_);
  }
  ~OutsideSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  OutsideSignalsHeld(const OutsideSignalsHeld&) = delete;
  OutsideSignalsHeld& operator=(const OutsideSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// Always appending, so nothing printed before is lost, whatever the path is.
constexpr int AppendFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_APPEND | O_CLOEXEC;

int OpenAt(int dirFd, const std::string& name, int flags) {
  int fd;
  do {
    fd = openat(dirFd, name.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The parallel port driver has no poll of its own, so poll says "ready" at once while the
// printer still refuses bytes; a short nap keeps the wait from spinning.
void Nap(std::chrono::milliseconds length) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(length).count();
  timespec span{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (nanosleep(&span, &span) != 0 && errno == EINTR) {
  }
}

// /dev/tty: whichever terminal controls the process.
bool IsControllingTerminalNode(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == TTYAUX_MAJOR && minor(st.st_rdev) == 0;
}

// The terminal the program draws on and reads keys from: printing there would run over the
// screen.
bool IsOwnTerminal(int fd, const struct stat& st) {
  if (!isatty(fd)) return false;
  if (IsControllingTerminalNode(st)) return true;
  for (int own : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat ownSt;
    if (isatty(own) && fstat(own, &ownSt) == 0 && S_ISCHR(ownSt.st_mode) &&
        ownSt.st_rdev == st.st_rdev)
      return true;
  }
  const pid_t session = tcgetsid(fd);
  return session >= 0 && session == getsid(0);
}

// The file the transcript goes to: a sheet appended there would be written over by the next
// screen, at the offset the shell gave. A character device other than the terminal (/dev/null,
// a printer port) takes both as they come.
bool IsStandardOutput(const struct stat& st) {
  struct stat out;
  return !S_ISCHR(st.st_mode) && fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev &&
         out.st_ino == st.st_ino;
}

bool UnderDev(const std::string& resolved) {
  return resolved == "/dev" || resolved.rfind("/dev/", 0) == 0;
}

// The directory behind `dirFd` as the file system names it, every link followed.
std::string ResolvedDirectory(int dirFd, const std::string& given) {
  const std::string link = "/proc/self/fd/" + std::to_string(dirFd);
  std::unique_ptr<char, decltype(&free)> resolved(realpath(link.c_str(), nullptr), &free);
  if (!resolved) resolved.reset(realpath(given.c_str(), nullptr));
  return resolved ? std::string(resolved.get()) : std::string();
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

// ---- Opening ----

void LinePrinterDevice::Open() {
  Close();
  const int fd = OpenPath();
  if (fd < 0 && toCreate_) {
    // A file to be made: it is made with the sheet that goes into it, at the sheet's end.
    wholeSheets_ = true;
    return;
  }
  if (fd < 0) Fail(OpenFailureMessage(errno));
  Adopt(fd);
}

// What the path is comes from what was opened, never from a look before the open: the name
// may have been pointed elsewhere in between.
void LinePrinterDevice::Adopt(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISBLK(st.st_mode) || IsOwnTerminal(fd, st) || IsStandardOutput(st)) {
    close(fd);
    Fail(DeviceUnavailable);
  }
  wholeSheets_ = S_ISREG(st.st_mode);
  mayRaiseSigpipe_ = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  terminal_ = isatty(fd);
  // A printer that reports an error fails the write at once instead of retrying for ever.
  if (IsPrinterPort(fd)) ioctl(fd, LPABORT, 1);
  fd_ = fd;
}

// The path opened as it is; or, absent where it may be made, -1 with toCreate_ set.
int LinePrinterDevice::OpenPath() {
  const int fd = OpenAt(AT_FDCWD, path_, AppendFlags);
  if (fd >= 0 || errno != ENOENT || !createIfAbsent_) return fd;
  // A link that leads nowhere stays absent (ENOENT); a file that another run made since the
  // open is opened as it is.
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0) return OpenAt(AT_FDCWD, path_, AppendFlags);
  toCreate_ = PlanCreation();
  return -1;
}

// A new file is made only in a directory that exists and, resolved, is not under /dev (an
// absent device node is a printer that is not there, not a file to fill the memory with),
// and never through a symbolic link: O_EXCL does not follow one. False, with errno, where it
// may not be made; otherwise the directory is held open for it.
bool LinePrinterDevice::PlanCreation() {
  const std::size_t slash = path_.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : path_.substr(0, slash);
  const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    errno = ENOENT;
    return false;
  }
  const int dirFd = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  const std::string resolved = ResolvedDirectory(dirFd, directory);
  if (resolved.empty() || UnderDev(resolved)) {
    close(dirFd);
    errno = ENOENT;
    return false;
  }
  directoryFd_ = dirFd;
  name_ = name;
  return true;
}

// The file planned at the open, made now for the sheet that goes into it (mode 0666 less the
// umask). Made by someone else meanwhile, it is opened as it is, and not this run's.
void LinePrinterDevice::CreateFile() {
  toCreate_ = false;
  int fd = OpenAt(directoryFd_, name_, AppendFlags | O_CREAT | O_EXCL);
  created_ = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = OpenAt(directoryFd_, name_, AppendFlags);
  if (fd < 0) Fail(OpenFailureMessage(errno));
  Adopt(fd);
  if (!wholeSheets_) Fail(DeviceUnavailable);  // something else than a file took its place
}

// The file this run made holds nothing (its first sheet did not go in): it goes again, if the
// path still names it, so that no empty file is left where there was none.
void LinePrinterDevice::RemoveIfMadeForNothing() {
  struct stat own, named;
  if (!created_ || fstat(fd_, &own) != 0 || own.st_size != 0) return;
  if (fstatat(directoryFd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == own.st_dev && named.st_ino == own.st_ino)
    unlinkat(directoryFd_, name_.c_str(), 0);
}

// A serial printer prints the bytes as sent: no line end becomes CR LF on the way. Its own
// modes come back at the end of each sheet, and from the signal handlers should the program
// die in the middle of one, so that whatever writes to it next finds it as it was.
void LinePrinterDevice::UseRawOutput() {
  if (!terminal_ || raw_ || tcgetattr(fd_, &terminalModes_) != 0) return;
  RememberPrinterModes(fd_, terminalModes_);
  termios raw = terminalModes_;
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(fd_, TCSANOW, &raw);
  raw_ = true;
}

void LinePrinterDevice::GiveBackModes() {
  if (!raw_) return;
  tcsetattr(fd_, TCSANOW, &terminalModes_);
  ForgetPrinterModes();
  raw_ = false;
}

void LinePrinterDevice::Close() {
  LetTheQuitKeyThrough();
  toCreate_ = false;
  created_ = false;
  if (directoryFd_ >= 0) close(directoryFd_);
  directoryFd_ = -1;
  sheet_.clear();  // a sheet that never ended is not printed
  if (fd_ < 0) return;
  GiveBackModes();
  close(fd_);
  fd_ = -1;
}

// The terminal's quit key ends the run at once, but a sheet that a device has begun to print is
// let end first, however it ends (printed, or failed within the time limit of a byte), so that
// the printer is never left in the middle of one. Other signals keep their second.
void LinePrinterDevice::HoldTheQuitKey() {
  if (quitHeld_) return;
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGQUIT);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &quit, &before);
  quitHeld_ = sigismember(&before, SIGQUIT) == 0;
}

void LinePrinterDevice::LetTheQuitKeyThrough() {
  if (!quitHeld_) return;
  quitHeld_ = false;
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGQUIT);
  pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
}

// ---- Writing ----

void LinePrinterDevice::Send(unsigned char byte) {
  if (wholeSheets_) {
    sheet_ += static_cast<char>(byte);
    return;
  }
  if (fd_ < 0) Fail(DeviceUnavailable);
  HoldTheQuitKey();
  UseRawOutput();
  try {
    if (freshLineOwed_) {
      SendNow('\r');
      SendNow('\n');
      freshLineOwed_ = false;
    }
    SendNow(byte);
  } catch (const PrinterFailure&) {
    freshLineOwed_ = midLine_;
    throw;
  }
}

void LinePrinterDevice::SendNow(unsigned char byte) {
  const auto deadline = Clock::now() + timeLimit_;
  bool pollSaidReady = false;
  for (;;) {
    const ssize_t written = WriteBytes(&byte, 1);
    if (written == 1) {
      midLine_ = byte != '\n';
      return;
    }
    const int error = written < 0 ? errno : EAGAIN;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) Fail(WriteFailureMessage(error));

    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) Fail(DeviceTimeout);
    if (pollSaidReady) Nap(std::min(left, std::chrono::milliseconds(10)));
    pollfd p{fd_, POLLOUT, 0};
    const int ready = PollWatchingTerminal(p, static_cast<int>(left.count()));
    pollSaidReady = ready > 0;
  }
}

void LinePrinterDevice::EndSheet() {
  GiveBackModes();
  LetTheQuitKeyThrough();
  if (!wholeSheets_ || sheet_.empty() || (fd_ < 0 && !toCreate_)) return;
  try {
    AppendSheet();
  } catch (const PrinterFailure&) {
    sheet_.clear();
    throw;
  }
  sheet_.clear();
}

// One write appends the whole sheet, so that another run printing to the same file at the
// same time never lands inside it. The lock keeps such runs out while a sheet that went in
// part is taken out again, and a file made for it removed. Signals wait meanwhile (once the
// lock is had, as another run may hold it for a while).
void LinePrinterDevice::AppendSheet() {
  std::optional<OutsideSignalsHeld> held;
  if (toCreate_) {
    held.emplace();
    CreateFile();
  }
  const bool locked = LockFile();
  if (!held) held.emplace();
  // The run that made the file took it away again, its own sheet refused: it is not there.
  struct stat st;
  if (fstat(fd_, &st) == 0 && st.st_nlink == 0) {
    if (locked) flock(fd_, LOCK_UN);
    Fail(DeviceUnavailable);
  }
  off_t start = -1;  // where the sheet began, once some of it is in the file
  const char* data = sheet_.data();
  std::size_t left = sheet_.size();
  int error = 0;
  while (left > 0) {
    const ssize_t written = WriteBytes(data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 ? errno : EIO;
      break;
    }
    if (start < 0) start = lseek(fd_, 0, SEEK_CUR) - written;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (error != 0 && start >= 0) {
    while (ftruncate(fd_, start) != 0 && errno == EINTR) {
    }
  }
  if (error != 0) {
    RemoveIfMadeForNothing();
  } else if (directoryFd_ >= 0) {
    // The file holds a whole sheet: nothing is left to take away.
    close(directoryFd_);
    directoryFd_ = -1;
    created_ = false;
  }
  if (locked) flock(fd_, LOCK_UN);
  if (error != 0) Fail(WriteFailureMessage(error));
}

// Waits up to the time limit for another run to finish its sheet. A file system without
// locks is written all the same.
bool LinePrinterDevice::LockFile() {
  const auto deadline = Clock::now() + timeLimit_;
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    if (Clock::now() >= deadline) Fail(DeviceTimeout);
    Nap(std::chrono::milliseconds(10));
  }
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

// A FIFO whose reader has gone raises SIGPIPE on write, and a file at the size limit SIGXFSZ;
// the program must live on and see the error.
ssize_t LinePrinterDevice::WriteBytes(const void* data, std::size_t length) {
  const auto write = [&] { return ::write(fd_, data, length); };
  if (wholeSheets_) return WithoutSignal(SIGXFSZ, EFBIG, write);
  if (mayRaiseSigpipe_) return WithoutSignal(SIGPIPE, EPIPE, write);
  return write();
}
