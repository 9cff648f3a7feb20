/*
 * Starts programs and looks after them. Service forks, and its child goes through PrepareChild and
 * then ExecProgram, which never returns. The parent keeps only pid_, which is -1 once the child
 * has been reaped; Running does that reaping, and Stop polls it.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

constexpr const char* AdministratorFolders[] = {"/usr/local/sbin", "/usr/sbin", "/sbin"};

}  // namespace

void PrepareChild(const EnvironmentChanges& environment, const std::vector<int>& ignored,
                  std::optional<unsigned long> fileSizeLimit) {
  for (const auto& [name, value] : environment) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  // Ignored signals stay ignored across exec, so they are reset here. The wanted ones must be
  // ignored after this loop, or it would undo them.
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  for (int sig : ignored) signal(sig, SIG_IGN);
  if (fileSizeLimit) {
    const rlimit limit{*fileSizeLimit, *fileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The signal mask also survives exec; a blocked SIGTERM would keep Stop waiting until its
  // SIGKILL.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void ExecProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(program.c_str(), argv.data());
  // _exit skips the exit handlers and stdio buffers copied from the test process.
  _exit(127);
}

int StatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // Death by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

std::string FindProgram(const std::string& name) {
  std::vector<std::string> folders;
  const char* path = std::getenv("PATH");
  std::string list = path != nullptr ? path : "";
  for (std::size_t at = 0; at <= list.size();) {
    // A missing colon gives npos, cut down to the list's length so that the last entry ends there.
    // "/bin::/usr/bin" yields two folders, as the empty entry is skipped.
    const std::size_t end = std::min(list.find(':', at), list.size());
    if (end > at) folders.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  for (const char* folder : AdministratorFolders) folders.emplace_back(folder);
  for (const std::string& folder : folders) {
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds interval) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Asked before the clock is read, so the condition is tried at least once even with a limit of
    // zero.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(interval);
  }
}

Service::Service(const std::string& program, const std::vector<std::string>& arguments,
                 const EnvironmentChanges& environment, const std::string& log) {
  const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) throw std::runtime_error("cannot open " + log + ": " + std::strerror(errno));
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = fork();
  if (pid_ < 0) {
    close(logFd);
    close(nothing);
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid_ == 0) {
    setpgid(0, 0);
    // dup2 leaves the copies without close-on-exec, so these three stay open in the program while
    // the originals close.
    dup2(nothing, STDIN_FILENO);
    dup2(logFd, STDOUT_FILENO);
    dup2(logFd, STDERR_FILENO);
    PrepareChild(environment);
    ExecProgram(program, arguments);
  }
  close(logFd);
  close(nothing);
}

Service::~Service() {
  Stop();
}

bool Service::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  // ECHILD means that the child was already reaped elsewhere. Forgetting the pid keeps later
  // signals from hitting a process that reuses the number.
  if (done == pid_ || (done < 0 && errno == ECHILD)) {
    pid_ = -1;
    return false;
  }
  return true;
}

void Service::Stop(std::chrono::milliseconds grace) {
  if (!Running()) return;
  kill(pid_, SIGCONT);  // one that a test stopped must be able to end
  kill(pid_, SIGTERM);
  if (PollUntil([this] { return !Running(); }, grace)) return;
  kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so this blocking wait ends and leaves no zombie.
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void Service::Signal(int sig) {
  // kill with -1 would signal every process the user may reach.
  if (pid_ > 0) kill(pid_, sig);
}
