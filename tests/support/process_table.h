// The processes running on the machine, found by what they carry: for tests that check that
// nothing a run started is left behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The live processes (zombies are not) whose environment holds `entry` ("NAME=value"), as
// every process a run starts inherits it.
std::vector<pid_t> ProcessesWith(const std::string& entry);
