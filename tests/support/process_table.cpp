/*
 * Finds processes by one exact entry of the environment they were started with, as /proc shows it;
 * those whose environment cannot be read are left out.
 */
#include "support/process_table.h"

#include <dirent.h>

#include <string>

#include "support/files.h"

std::vector<pid_t> ProcessesWith(const std::string& entry) {
  std::vector<pid_t> found;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return found;
  while (dirent* process = readdir(processes)) {
    const std::string id = process->d_name;
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    // NUL-separated entries; a zombie's is empty.
    const std::string environment = '\0' + ReadFileBytes("/proc/" + id + "/environ");
    // The NUL on both sides forces a whole match: A=1 finds neither A=12 nor BA=1.
    if (environment.find('\0' + entry + '\0') != std::string::npos)
      found.push_back(static_cast<pid_t>(std::stol(id)));
  }
  closedir(processes);
  return found;
}
