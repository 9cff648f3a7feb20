// The job of one sheet at the scheduler, step by step: the destination looked up and judged,
// the job created held, given the sheet, released, looked at, found by its uuid, and cancelled
// with the cancel judged by what the scheduler then says of the job. Each step says how it
// went; answering is its caller's.
#pragma once

#include <cups/cups.h>

#include <string>

#include "printer/ipp_transport.h"
#include "printer/print_meanings.h"

// The hold a job is created with, so that nothing prints before the helper lets it.
inline constexpr const char* HeldForGood = "indefinite";
inline constexpr const char* NoHold = "no-hold";

// Where the sheet goes, as named on the command line; an empty name for the default.
struct Destination {
  bool named = false;
  std::string name;
  std::string instance;
};

// The destination the way lp finds it (LPDEST, PRINTER, the user's and the system's
// lpoptions, then the server's default; with the options of the instance from lpoptions),
// asked again on a fresh connection while answers are lost, until the connection's limit.
struct Found {
  cups_dest_t* dest = nullptr;    // the caller frees it
  const char* message = nullptr;  // when there is none: the printer message,
  bool noDefault = false;         // or none at all was chosen
};
Found FindDestination(Connection& connection, const Destination& destination);

// What stops a sheet at the destination before anything is submitted (a queue that refuses
// jobs, is stopped, or whose printer is in trouble): the printer message, or nullptr.
const char* TroubleAt(const cups_dest_t* dest);
std::string OptionOr(const cups_dest_t* dest, const char* name, const std::string& fallback);

// A uuid for the job, by which it can be found should the answer with its id be lost.
std::string NewJobUuid();

// Create-Job, held, with the destination's and the instance's options as lp sends them; the
// job's id when the answer brings one, else 0.
int CreateHeldJob(Connection& connection, const cups_dest_t* dest, const std::string& printerUri,
                  const std::string& uuid, Reply& reply);
void SendSheet(Connection& connection, const std::string& printerUri, int jobId,
               const std::string& sheet, Reply& reply);
// Gives the job the hold its queue or the user wants (libcups reports the queue's default
// and the lpoptions over it as the destination's "job-hold-until").
void Release(Connection& connection, const std::string& printerUri, int jobId,
             const std::string& hold, Reply& reply);

// A look at a job: what the scheduler said, or that it has no such job (gone from its
// history), or nothing.
struct Sighting {
  bool answered = false;
  bool gone = false;
  JobLook job;
};
Sighting LookAtJob(Connection& connection, const std::string& printerUri, int jobId);
// The same on fresh connections, asked again while answers are lost, until `until`; no look
// is begun after `beginBy`.
Sighting LookUntil(const std::string& printerUri, int jobId, Clock::time_point until,
                   Clock::time_point beginBy = Clock::time_point::max());

// The id of the job this helper made, found by its uuid among all the jobs, finished ones
// too: 0 when the scheduler has none (it may not have made it yet), -1 when it did not
// answer.
int FindJob(Connection& connection, const std::string& printerUri, const std::string& uuid);

// Cancels the job on a fresh connection and judges the cancel by what the scheduler then says
// of the job: every wait ends by `until`, and no request is begun after `beginBy` (so that
// libcups' ContinueWait cannot carry it past `until` either). A job whose id is not known (0)
// is found by its uuid, and `jobId` is set.
CancelFate CancelAndJudge(const std::string& printerUri, int& jobId, const std::string& uuid,
                          Clock::time_point beginBy, Clock::time_point until);
