// The cancel of a job that goes on after the helper has answered, in a process of its own
// (teamcost-print --cancel PRINTER-URI JOB-ID UUID), so that a scheduler that wakes later
// never prints a sheet the user was told had failed.
#pragma once

#include <string>

// Starts it in a session of its own, so that the end of the helper's group does not end it.
// False when it could not be started.
bool StartBackgroundCancel(const std::string& self, const std::string& printerUri, int jobId,
                           const std::string& uuid);

// The process itself: cancels the job while it has not begun to print (held, pending, or
// stopped), finding it by its uuid when its id is 0, and ends as soon as the job is
// cancelled, printing, finished or gone, or BackgroundCancelLifetime has passed. Its exit
// status: 0 when the job was settled.
int RunBackgroundCancel(const std::string& printerUri, int jobId, const std::string& uuid);
