#include "printer/background_cancel.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "printer/helper_process.h"
#include "printer/ipp_transport.h"
#include "printer/print_contract.h"
#include "printer/print_job.h"

namespace {

// When the scheduler cannot be reached, it is tried again after a wait that doubles from the
// first to the longest: short enough that the job is settled within a second or so of the
// scheduler answering again.
constexpr Seconds FirstWait{0.25};
constexpr Seconds LongestWait{1.0};
// A job looked for by its uuid that the scheduler keeps saying it does not have, for this
// long, was never made (its creation never reached the scheduler).
constexpr Seconds NeverMadeAfter{5.0};

enum class Round { Settled, Again };

// One look at the job and, while it has not begun to print, its cancel.
Round SettleOnce(Connection& connection, const std::string& printerUri, int jobId) {
  const Sighting seen = LookAtJob(connection, printerUri, jobId);
  if (seen.gone) return Round::Settled;
  if (!seen.answered) return Round::Again;
  switch (seen.job.state) {
    case JobState::Held:
    case JobState::Pending:
    case JobState::Stopped:
      break;
    case JobState::Processing:  // it has begun to print: a cancel now would cut the sheet
    case JobState::Completed:
    case JobState::Cancelled:
    case JobState::Aborted:
      return Round::Settled;
  }
  Reply reply;
  SendOnce(connection, NewJobRequest(IPP_OP_CANCEL_JOB, printerUri, jobId), ResourceOf(printerUri),
           reply);
  // Not possible: it finished meanwhile, which the next look tells.
  return reply.Ok() || reply.status == IPP_STATUS_ERROR_NOT_FOUND ? Round::Settled : Round::Again;
}

}  // namespace

bool StartBackgroundCancel(const std::string& self, const std::string& printerUri, int jobId,
                           const std::string& uuid) {
  if (self.empty()) return false;
  const Started started =
      StartInSession(self, {self, BackgroundCancelOption, printerUri, std::to_string(jobId), uuid});
  Trace("cancel of job %d (%s) goes on in the background%s", jobId, uuid.c_str(),
        started.pid > 0 ? "" : ": it could not be started");
  return started.pid > 0;
}

int RunBackgroundCancel(const std::string& printerUri, int jobId, const std::string& uuid) {
  const Clock::time_point end = Clock::now() + Span(BackgroundCancelLifetime);
  // Whatever a wait does, the process ends with its lifetime.
  alarm(static_cast<unsigned>(BackgroundCancelLifetime.count()));
  // Holding no folder of the user's the while.
  if (chdir("/") != 0) return 1;
  DeclinePasswords();
  std::optional<Clock::time_point> firstMissing;
  Seconds wait = FirstWait;
  for (;;) {
    Connection connection;
    if (connection.Open(end) == Connection::Opened::Yes) {
      if (jobId <= 0) {
        const int found = FindJob(connection, printerUri, uuid);
        if (found > 0) jobId = found;
        if (found == 0 && !firstMissing) firstMissing = Clock::now();
        if (found == 0 && Clock::now() - *firstMissing >= Span(NeverMadeAfter)) return 0;
      }
      if (jobId > 0 && SettleOnce(connection, printerUri, jobId) == Round::Settled) return 0;
    }
    const Clock::duration left = end - Clock::now();
    if (left <= Clock::duration::zero()) return 1;
    std::this_thread::sleep_for(std::min(Span(wait), left));
    wait = std::min(wait * 2, LongestWait);
  }
}
