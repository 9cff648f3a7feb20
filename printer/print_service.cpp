#include "printer/print_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "printer/last_words.h"
#include "printer/messages.h"
#include "printer/without_signal.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* message) {
  throw PrinterFailure{message, {}};
}

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Both ends of a pipe, closed when they go out of scope.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (pipe2(fds, O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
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

// The helper, started with the sheet's pipe as standard input, its answer's pipe as standard
// output, nothing for standard error and no controlling terminal, so nothing it does can
// reach the screen or ask the user anything. It leads a session and a process group of its
// own, so that whatever it leaves behind can be ended with it.
std::optional<pid_t> StartHelper(const std::string& helper, const std::string& destination,
                                 int input, int output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGXFSZ, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program = helper;
  std::string name = destination;
  char* argv[] = {program.data(), destination.empty() ? nullptr : name.data(), nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::nullopt;
  return pid;
}

// Writes the sheet to the helper. A helper that stops reading is left to its deadline; one
// that is gone before it has read everything is an EPIPE, not a signal.
void WriteSheet(int fd, const std::string& sheet, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < sheet.size()) {
    pollfd ready{fd, POLLOUT, 0};
    if (PollWatchingTerminal(ready, MillisecondsLeft(deadline)) <= 0) break;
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
  if (!input.Ok() || !output.Ok()) Fail(DeviceUnavailable);
  const Clock::time_point start = Clock::now();
  const std::optional<pid_t> pid = StartHelper(helper, destination_, input.fds[0], output.fds[1]);
  if (!pid) Fail(DeviceUnavailable);
  RememberHelperGroup(*pid);
  Pipe::CloseFd(input.fds[0]);
  Pipe::CloseFd(output.fds[1]);

  const Clock::time_point killAt = start + deadline_ + PrintServiceKillMargin;
  WriteSheet(input.fds[1], sheet, killAt);
  Pipe::CloseFd(input.fds[1]);
  const std::string answer = ReadAnswer(output.fds[0], killAt);
  const std::optional<int> status = Finish(*pid, killAt);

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
