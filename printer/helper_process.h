// Starting the print-service helper, and the helper's cancel in the background: where the
// running program is, and one way to start a program in a session of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The running program's own path (/proc/self/exe); empty when it cannot be told.
std::string OwnProgramPath();

// `program` started with `arguments` (the first is its name) in a session and process group
// of its own, without a terminal: `input` and `output` as its standard input and output
// (-1: /dev/null), /dev/null for its errors, no other descriptor, no signal blocked and
// SIGPIPE, SIGXFSZ and SIGCHLD at their defaults whatever this process does with them.
struct Started {
  pid_t pid = -1;
  int error = 0;  // errno when it could not be started
};
Started StartInSession(const std::string& program, const std::vector<std::string>& arguments,
                       int input = -1, int output = -1);
