// Writing the program's output to standard output: whole, or not at all and the run over.
#pragma once

#include <cstddef>

// Writes everything, waiting through EINTR and EAGAIN. Any other failure ends the process:
// the terminal's modes are restored, one line naming the failure goes to standard error and
// the exit status is 1.
void WriteAllOrExit(int fd, const char* data, std::size_t length);
[[noreturn]] void ExitForOutputFailure(int error);
