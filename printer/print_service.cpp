#include "printer/print_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "printer/helper_process.h"
#include "printer/last_words.h"
#include "printer/messages.h"
#include "printer/without_signal.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* message) {
  throw PrinterFailure{message, {}};
}

// A helper that is not there or cannot be run is unavailable; one that cannot be started for
// want of descriptors or memory is this machine's trouble, not the printer's.
const char* StartFailure(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM ? DeviceIoError : DeviceUnavailable;
}

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Both ends of a pipe, closed when they go out of scope.
struct Pipe {
  int fds[2] = {-1, -1};
  int error = 0;
  Pipe() {
    if (pipe2(fds, O_CLOEXEC) != 0) {
      error = errno;
      fds[0] = fds[1] = -1;
    }
  }
  ~Pipe() {
    for (int fd : fds) CloseFd(fd);
  }
  bool Ok() const { return fds[0] >= 0; }
  static void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// Writes the sheet to the helper. A helper that stops reading is left to its deadline; one
// that is gone before it has read everything is an EPIPE, not a signal.
void WriteSheet(int fd, const std::string& sheet, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < sheet.size()) {
    pollfd ready{fd, POLLOUT, 0};
    const int polled = PollWatchingTerminal(ready, MillisecondsLeft(deadline));
    // A signal that ends nothing must not cut the sheet the helper is given.
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    const ssize_t n = WithoutSignal(
        SIGPIPE, EPIPE, [&] { return write(fd, sheet.data() + done, sheet.size() - done); });
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

// The helper's one line of answer, read until its end, until the pipe closes or the deadline
// passes; not until the pipe closes, which something the helper left behind may hold open.
std::string ReadAnswer(int fd, Clock::time_point deadline) {
  std::string answer;
  char buffer[256];
  while (answer.find('\n') == std::string::npos && answer.size() < 4096) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = PollWatchingTerminal(ready, MillisecondsLeft(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer.substr(0, answer.find('\n'));
}

enum class HelperEnd { Running, Ended, Lost };

// Waits until the helper has ended, without collecting it, up to `deadline`: on a descriptor
// for the process where the system has them, else by looking every millisecond. Lost: it
// cannot be waited for, its status taken by the system (SIGCHLD ignored).
HelperEnd WaitForEnd(pid_t pid, Clock::time_point deadline) {
  const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  HelperEnd end = HelperEnd::Running;
  for (;;) {
    siginfo_t info{};
    const int waited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (waited < 0 && errno == EINTR) continue;
    if (waited < 0) end = HelperEnd::Lost;
    if (waited == 0 && info.si_pid == pid) end = HelperEnd::Ended;
    if (end != HelperEnd::Running || Clock::now() >= deadline) break;
    pollfd done{process, POLLIN, 0};
    if (process < 0 || PollWatchingTerminal(done, MillisecondsLeft(deadline)) < 0) {
      const timespec nap{0, 1'000'000};
      nanosleep(&nap, nullptr);
    }
  }
  if (process >= 0) close(process);
  return end;
}

// Waits for the helper to end by `deadline`, then ends its whole group (whatever it left
// behind, and the helper itself when it overran) and collects it. Its exit status, or nothing
// when it was killed, ended by a signal, or its status was lost.
std::optional<int> Finish(pid_t pid, Clock::time_point deadline) {
  const HelperEnd end = WaitForEnd(pid, deadline);
  // Until it is collected, its pid still names its group.
  if (end != HelperEnd::Lost) kill(-pid, SIGKILL);
  ForgetHelperGroup();
  if (end == HelperEnd::Lost) return std::nullopt;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (end != HelperEnd::Ended || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

const char* KnownMessage(const std::string& answer) {
  // Anything else the helper says is not believed.
  for (const char* message : PrinterMessages) {
    if (answer == message) return message;
  }
  return nullptr;
}

}  // namespace

PrintServiceDevice::PrintServiceDevice(PrintHelperLookup findHelper, std::string destination,
                                       std::unique_ptr<PrinterDevice> noService,
                                       std::chrono::milliseconds deadline)
    : findHelper_(std::move(findHelper)),
      destination_(std::move(destination)),
      noService_(std::move(noService)),
      deadline_(deadline) {}

PrintServiceDevice::PrintServiceDevice(const std::string& helper, std::string destination,
                                       std::unique_ptr<PrinterDevice> noService,
                                       std::chrono::milliseconds deadline)
    : PrintServiceDevice([helper] { return helper; }, std::move(destination), std::move(noService),
                         deadline) {}

PrintServiceDevice::~PrintServiceDevice() {
  Close();
}

void PrintServiceDevice::Open() {
  sheet_.clear();
}

void PrintServiceDevice::Send(unsigned char byte) {
  sheet_ += static_cast<char>(byte);
}

void PrintServiceDevice::Close() {
  sheet_.clear();
  if (noService_) noService_->Close();
}

void PrintServiceDevice::EndSheet() {
  std::string sheet;
  sheet.swap(sheet_);
  const std::string helper = findHelper_();
  if (helper.empty()) Fail(DeviceUnavailable);

  Pipe input, output;
  if (!input.Ok() || !output.Ok()) Fail(StartFailure(input.Ok() ? output.error : input.error));
  const Clock::time_point start = Clock::now();
  // Started with no terminal, nothing it says can reach the screen or ask the user anything;
  // whatever it leaves behind in its session can be ended with it.
  std::vector<std::string> arguments = {helper};
  if (!destination_.empty()) arguments.push_back(destination_);
  const Started started = StartInSession(helper, arguments, input.fds[0], output.fds[1]);
  if (started.pid < 0) Fail(StartFailure(started.error));
  RememberHelperGroup(started.pid);
  Pipe::CloseFd(input.fds[0]);
  Pipe::CloseFd(output.fds[1]);

  const Clock::time_point killAt = start + deadline_ + PrintServiceKillMargin;
  WriteSheet(input.fds[1], sheet, killAt);
  Pipe::CloseFd(input.fds[1]);
  const std::string answer = ReadAnswer(output.fds[0], killAt);
  const std::optional<int> status = Finish(started.pid, killAt);

  // The helper's word is its line, confirmed by its status; a status that is lost (or a
  // helper killed after it had answered) takes nothing from the word.
  const auto says = [&](const char* line, int code) {
    return answer == line && (!status || *status == code);
  };
  if (says(PrintedAnswer, PrintedStatus)) return;
  if (says(NoDefaultAnswer, NoDefaultStatus)) {
    if (!destination_.empty() || !noService_) Fail(DeviceUnavailable);
    sheet_.swap(sheet);
    SendToNoService();
    return;
  }
  const char* message = KnownMessage(answer);
  if (message != nullptr && (!status || *status == FailedStatus)) Fail(message);
  Fail(answer.empty() && !status && Clock::now() >= killAt ? DeviceTimeout : DeviceIoError);
}

// With no print service the sheet goes to the printer that stands in for it, byte by byte
// as a line printer takes it.
void PrintServiceDevice::SendToNoService() {
  std::string sheet;
  sheet.swap(sheet_);
  noService_->Open();
  for (char c : sheet) noService_->Send(static_cast<unsigned char>(c));
  noService_->EndSheet();
  noService_->Close();
}
