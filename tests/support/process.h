// Starting other programs from the tests: the environment they get, finding the system's
// tools, waiting until something holds, and services that run in the background until the
// test stops them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Waits in tests are generous: they end as soon as what is waited for shows.
inline constexpr std::chrono::milliseconds DefaultWaitLimit{10000};

// Changes to the environment a program starts with: a name and a value, or no value to
// unset it. Applied over the test's own environment, in order.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// In a child before exec: the environment asked for, no core files from the signal tests,
// and signal handling as a fresh program would find it, less the `ignored` signals; and a
// limit to the size of the files it writes, when one is given.
void PrepareChild(const EnvironmentChanges& environment, const std::vector<int>& ignored = {},
                  std::optional<unsigned long> fileSizeLimit = std::nullopt);
// Replaces the child with `program` (searched in PATH when it has no slash); exit status 127
// when it cannot be run.
[[noreturn]] void ExecProgram(const std::string& program,
                              const std::vector<std::string>& arguments);
// A wait status as a shell tells it: the exit code, or 128+n after death by signal n.
int StatusOf(int waitStatus);

// The path of a system tool: PATH first, then the administrator's folders, which an ordinary
// user's PATH often lacks (cupsd, lpadmin). Empty when it is nowhere.
std::string FindProgram(const std::string& name);

// Asks `condition` every `interval` until it holds; false when `limit` passed first.
bool PollUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = DefaultWaitLimit,
               std::chrono::milliseconds interval = std::chrono::milliseconds(20));

// A program running in the background in a process group of its own, its input /dev/null,
// its output and errors appended to a log file; stopped when the object goes away.
class Service {
 public:
  // Throws std::runtime_error when it cannot be started.
  Service(const std::string& program, const std::vector<std::string>& arguments,
          const EnvironmentChanges& environment, const std::string& log);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // True while it has not ended.
  bool Running();
  // SIGTERM, then SIGKILL when it has not ended within `grace`.
  void Stop(std::chrono::milliseconds grace = DefaultWaitLimit);
  void Signal(int sig);
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};
