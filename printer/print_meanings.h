// What the print service's answers mean for a sheet: an IPP status, the reasons a printer or a
// job gives, how a job ended, and which default destination the user has chosen. Pure: no
// I/O and no print library, so that the helper's judgements are tested as tables.
#pragma once

#include <optional>
#include <string>
#include <vector>

// IPP status codes the helper tells apart (RFC 8011, and CUPS's own).
namespace ipp_status {
inline constexpr int LastSuccessful = 0x00FF;
inline constexpr int Forbidden = 0x0401;
inline constexpr int NotAuthenticated = 0x0402;
inline constexpr int NotAuthorized = 0x0403;
inline constexpr int NotPossible = 0x0404;
inline constexpr int NotFound = 0x0406;
inline constexpr int AccountInfoNeeded = 0x041C;
inline constexpr int AccountClosed = 0x041D;
inline constexpr int AccountLimitReached = 0x041E;
inline constexpr int AccountAuthorizationFailed = 0x041F;
inline constexpr int Internal = 0x0500;
inline constexpr int ServiceUnavailable = 0x0502;
inline constexpr int NotAcceptingJobs = 0x0506;
inline constexpr int Busy = 0x0507;
inline constexpr int PrinterIsDeactivated = 0x050A;
inline constexpr int TooManyJobs = 0x050B;
inline constexpr int AuthenticationCanceled = 0x1000;
}  // namespace ipp_status

// IPP's job-state values.
enum class JobState {
  Pending = 3,
  Held = 4,
  Processing = 5,
  Stopped = 6,
  Cancelled = 7,
  Aborted = 8,
  Completed = 9
};

// What stands in a job's way, worst last: a worse trouble outweighs a lesser one.
enum class Trouble { None, Timeout, Fault, OutOfPaper };

// The worst of the printer-state-reasons or job-state-reasons ("media-jam-error") given.
Trouble TroubleOf(const std::vector<std::string>& reasons);
// The printer message for a trouble; "Device I/O error" for none (a job that failed of
// itself).
const char* MessageFor(Trouble trouble);

// The printer message for a request the scheduler refused with `status` and its
// status-message.
const char* MessageForRefusal(int status, const std::string& statusMessage);

// A job as the scheduler described it.
struct JobLook {
  JobState state = JobState::Pending;
  bool processed = false;            // it has begun to print at some time (time-at-processing)
  std::vector<std::string> reasons;  // the job's, and its printer's while it was processed
};

// The job ended without printing: aborted, cancelled or stopped.
bool Failed(const JobLook& job);

// A job's fate once it has been cancelled, judged by what the scheduler says of it.
enum class CancelFate {
  NotPrinted,  // cancelled or aborted before it began to print, or it failed
  Printed,     // it had completed, or had begun to print before the cancel came
  Unknown,     // the scheduler did not say, or not in time
};

// How a cancel went: the scheduler's answer to it (none when it was lost) and, after it, a
// look at the job (none when the look was lost; `gone` when the scheduler has no such job).
struct CancelOutcome {
  std::optional<int> answer;
  std::optional<JobLook> look;
  bool gone = false;
};
CancelFate JudgeCancel(const CancelOutcome& outcome);

// What the helper does once the release of its job may or may not have reached the
// scheduler, given a look at the job on a fresh connection: none when no answer came or the
// job is gone from the history.
enum class AfterRelease {
  Printed,  // the scheduler has it: pending, processing, completed, gone from the history
  Cancel,   // still held: the release never took effect
  Failed,   // it has already failed
};
AfterRelease JudgeAfterRelease(const std::optional<JobLook>& look);

// "a,b,c" as its words.
std::vector<std::string> SplitList(const std::string& list);

// The default destination the user has chosen, looked for where the print library looks
// before it asks the server: LPDEST, PRINTER (unless it is "lp"), then the last Default line
// of each lpoptions text in order (the user's, then the system's); empty when none says.
struct DefaultSources {
  const char* lpdest = nullptr;
  const char* printer = nullptr;
  std::vector<std::string> lpoptions;
};
std::string ChosenDefault(const DefaultSources& sources);
