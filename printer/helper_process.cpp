/*
 * Finds the running executable through /proc and spawns a program detached from this one's
 * session, descriptors and signal state. The file actions and attributes are built first, handed
 * to one posix_spawn call and then destroyed whether or not it succeeded.
 */
#include "printer/helper_process.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

std::string OwnProgramPath() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

Started StartInSession(const std::string& program, const std::vector<std::string>& arguments,
                       int input, int output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Indexed by the child's descriptor: with input -1 and output 5, 0 and 2 open /dev/null and 1
  // becomes a copy of 5.
  const int from[] = {input, output, -1};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (from[fd] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, from[fd], fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    }
  }
  // Nothing else this process has stays open in it: a pipe whose reader waits for its end,
  // a file on a disk that is to be unmounted.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A blocked mask and ignored signals would otherwise survive the exec.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGXFSZ, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // argv wants writable strings, and its pointers stay valid only while this copy is unchanged.
  std::vector<std::string> kept = arguments;
  std::vector<char*> argv;
  for (std::string& argument : kept) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Started started;
  // posix_spawn returns the error number itself; errno is not consulted.
  started.error =
      posix_spawn(&started.pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  if (started.error != 0) started.pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return started;
}
