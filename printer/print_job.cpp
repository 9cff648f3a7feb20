/*
 * Turns each step of printing one sheet into an IPP request and reads the reply back into the
 * plain values that the judging functions of print_meanings work on. The printer URI, job id and
 * uuid are passed from call to call, and nothing is kept here between calls. The id from
 * CreateHeldJob is what the later requests address, and the uuid put on the job at its creation is
 * what FindJob matches when that id is missing. LookUntil and CancelAndJudge open connections of
 * their own, while the other requests go out on the caller's.
 */
#include "printer/print_job.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "printer/messages.h"
#include "printer/print_contract.h"

namespace {

constexpr const char* JobTitle = "teamcost team sheet";

// A file that cannot be opened gives an empty text, just as an empty file does, so a missing
// lpoptions names no default.
std::string FileText(const std::string& path) {
  std::string text;
  if (FILE* in = std::fopen(path.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
    std::fclose(in);
  }
  return text;
}

// The default destination the user has chosen here, if any.
std::string ChosenDefaultHere() {
  DefaultSources sources;
  sources.lpdest = std::getenv("LPDEST");
  sources.printer = std::getenv("PRINTER");
  // The user's file goes in before the system's, because ChosenDefault takes the first text that
  // names a destination.
  if (const char* home = std::getenv("HOME"); home && *home)
    sources.lpoptions.push_back(FileText(std::string(home) + "/.cups/lpoptions"));
  const char* root = std::getenv("CUPS_SERVERROOT");
  sources.lpoptions.push_back(
      FileText(std::string(root && *root ? root : "/etc/cups") + "/lpoptions"));
  return ChosenDefault(sources);
}

// An attribute of another type is not found and gives the fallback too. An enum counts as another
// type, which is why LookAtJob fetches job-state by itself.
int IntegerOr(ipp_t* ipp, const char* name, int fallback) {
  ipp_attribute_t* attribute = ipp ? ippFindAttribute(ipp, name, IPP_TAG_INTEGER) : nullptr;
  return attribute ? ippGetInteger(attribute, 0) : fallback;
}

}  // namespace

// Each pass of the loop returns, except when the HTTP status is HTTP_STATUS_ERROR and the
// connection could be reopened.
Found FindDestination(Connection& connection, const Destination& destination) {
  for (;;) {
    cups_dest_t* dest =
        cupsGetNamedDest(connection.Http(), destination.named ? destination.name.c_str() : nullptr,
                         destination.instance.empty() ? nullptr : destination.instance.c_str());
    if (dest) return {dest, nullptr, false};
    // libcups says "not found" however the lookup failed: how the last exchange on the
    // connection ended tells an answer from one that never came.
    const http_status_t status = httpGetStatus(connection.Http());
    Trace("no destination: %s (http %d)", cupsLastErrorString(), static_cast<int>(status));
    if (connection.Overdue()) return {nullptr, DeviceTimeout, false};
    // No destination at all is "no default", and the program prints on its line printer; a
    // destination that was named or chosen as the default but is not there is unavailable.
    if (status == HTTP_STATUS_OK)
      return {nullptr, DeviceUnavailable, !destination.named && ChosenDefaultHere().empty()};
    if (status == HTTP_STATUS_UNAUTHORIZED || status == HTTP_STATUS_FORBIDDEN ||
        status == HTTP_STATUS_CUPS_AUTHORIZATION_CANCELED)
      return {nullptr, PermissionDenied, false};
    if (status != HTTP_STATUS_ERROR) return {nullptr, DeviceTimeout, false};
    // The answer was lost: asked for again on a fresh connection.
    switch (connection.Reopen()) {
      case Connection::Opened::Yes:
        break;
      case Connection::Opened::OutOfDescriptors:
        return {nullptr, DeviceIoError, false};
      case Connection::Opened::NobodyThere:
        return {nullptr, DeviceTimeout, false};
    }
  }
}

std::string OptionOr(const cups_dest_t* dest, const char* name, const std::string& fallback) {
  const char* value = cupsGetOption(name, dest->num_options, dest->options);
  return value && *value ? value : fallback;
}

// The destination as the scheduler described it a moment ago (libcups asked for its
// attributes to find it). The printer's reasons speak only while the queue is busy with a
// job: its backend keeps them up to date then, while an idle queue may still show the reasons
// a cancelled job left behind.
const char* TroubleAt(const cups_dest_t* dest) {
  // A destination without the attribute passes for idle (3), so its reasons are not weighed.
  const int state = std::atoi(OptionOr(dest, "printer-state", "3").c_str());
  const std::vector<std::string> reasons =
      SplitList(OptionOr(dest, "printer-state-reasons", "none"));
  Trace("destination %s%s%s: %s, reasons %s", dest->name, dest->instance ? "/" : "",
        dest->instance ? dest->instance : "",
        ippEnumString("printer-state", static_cast<ipp_pstate_t>(state)), Joined(reasons).c_str());
  // Tested before the state, so a queue that both refuses jobs and is stopped gives
  // DeviceUnavailable, not DeviceTimeout.
  if (OptionOr(dest, "printer-is-accepting-jobs", "true") == "false") return DeviceUnavailable;
  if (state == IPP_PSTATE_STOPPED) return DeviceTimeout;
  // A processing queue with "toner-low-warning,media-empty-error" gives OutOfPaper: the first
  // reason is no trouble, the second is. The same reasons on an idle queue give nullptr.
  const Trouble trouble = state == IPP_PSTATE_PROCESSING ? TroubleOf(reasons) : Trouble::None;
  return trouble == Trouble::None ? nullptr : MessageFor(trouble);
}

std::string NewJobUuid() {
  // The uuid comes as "urn:uuid:" and 36 characters, 45 in all, so it fits with its ending zero.
  char uuid[64];
  httpAssembleUUID("localhost", ippPort(), PrintHelperName, getpid(), uuid, sizeof uuid);
  return uuid;
}

int CreateHeldJob(Connection& connection, const cups_dest_t* dest, const std::string& printerUri,
                  const std::string& uuid, Reply& reply) {
  ipp_t* request = NewRequest(IPP_OP_CREATE_JOB, printerUri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, JobTitle);
  cups_option_t* options = nullptr;
  int optionCount = 0;
  // Copied into a list of its own, so that the hold can be changed without touching the caller's
  // destination.
  for (int i = 0; i < dest->num_options; ++i) {
    optionCount =
        cupsAddOption(dest->options[i].name, dest->options[i].value, optionCount, &options);
  }
  // Must follow the loop: cupsAddOption replaces an option of the same name, so this hold
  // overrides a "job-hold-until" of the destination, which could otherwise let the job print
  // before it has its sheet.
  optionCount = cupsAddOption("job-hold-until", HeldForGood, optionCount, &options);
  // Encoded once for each group, as libcups picks out the options that belong to the group asked
  // for. The operation group has to come before the job group in an IPP request.
  cupsEncodeOptions2(request, optionCount, options, IPP_TAG_OPERATION);
  cupsEncodeOptions2(request, optionCount, options, IPP_TAG_JOB);
  cupsFreeOptions(optionCount, options);
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_URI, "job-uuid", nullptr, uuid.c_str());
  SendOnce(connection, request, ResourceOf(printerUri), reply);
  // A refusal, a lost answer, a missing id and a negative one all come out as 0, the value that
  // makes CancelAndJudge search by uuid.
  return reply.Ok() ? std::max(0, IntegerOr(reply.ipp, "job-id", 0)) : 0;
}

void SendSheet(Connection& connection, const std::string& printerUri, int jobId,
               const std::string& sheet, Reply& reply) {
  ipp_t* request = NewJobRequest(IPP_OP_SEND_DOCUMENT, printerUri, jobId);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr, JobTitle);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               CUPS_FORMAT_TEXT);
  // Tells the scheduler that no other document follows; without it the job would stay open for
  // more.
  ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
  SendOnce(connection, request, ResourceOf(printerUri), reply, sheet);
}

// Only the hold is sent, so the job's other attributes stay as they were created. NoHold lets it
// print when its turn comes; another value puts a new hold in place of HeldForGood.
void Release(Connection& connection, const std::string& printerUri, int jobId,
             const std::string& hold, Reply& reply) {
  ipp_t* request = NewJobRequest(IPP_OP_SET_JOB_ATTRIBUTES, printerUri, jobId);
  cups_option_t* options = nullptr;
  const int optionCount = cupsAddOption("job-hold-until", hold.c_str(), 0, &options);
  cupsEncodeOptions2(request, optionCount, options, IPP_TAG_JOB);
  cupsFreeOptions(optionCount, options);
  SendOnce(connection, request, ResourceOf(printerUri), reply);
}

Sighting LookAtJob(Connection& connection, const std::string& printerUri, int jobId) {
  ipp_t* request = NewJobRequest(IPP_OP_GET_JOB_ATTRIBUTES, printerUri, jobId);
  AskFor(request,
         {"job-state", "job-state-reasons", "job-printer-state-reasons", "time-at-processing"});
  Reply reply;
  SendOnce(connection, request, ResourceOf(printerUri), reply);
  Sighting seen;
  seen.answered = reply.answered;
  seen.gone = reply.answered && reply.status == IPP_STATUS_ERROR_NOT_FOUND;
  // After an error other than "not found" the sighting is answered but its job keeps the default
  // Pending, which JudgeCancel takes as Unknown.
  if (!reply.Ok()) return seen;
  if (ipp_attribute_t* state = ippFindAttribute(reply.ipp, "job-state", IPP_TAG_ENUM))
    seen.job.state = static_cast<JobState>(ippGetInteger(state, 0));
  // The time has no integer value until the job begins to process, so the fallback 0 means it has
  // not begun.
  seen.job.processed = IntegerOr(reply.ipp, "time-at-processing", 0) > 0;
  seen.job.reasons = Keywords(reply.ipp, "job-state-reasons");
  for (const std::string& reason : Keywords(reply.ipp, "job-printer-state-reasons"))
    seen.job.reasons.push_back(reason);
  Trace("job %d: state %s%s, reasons %s", jobId,
        ippEnumString("job-state", static_cast<int>(seen.job.state)),
        seen.job.processed ? " (processed)" : "", Joined(seen.job.reasons).c_str());
  return seen;
}

Sighting LookUntil(const std::string& printerUri, int jobId, Clock::time_point until,
                   Clock::time_point beginBy) {
  Connection connection;
  Connection::Opened opened = connection.Open(until);
  // Running out of descriptors ends the search at once, while a scheduler that is not there is
  // tried again. The time is tested before each look, and giving up returns a sighting with
  // `answered` false.
  while (opened != Connection::Opened::OutOfDescriptors && !connection.Overdue() &&
         Clock::now() <= beginBy) {
    if (opened == Connection::Opened::Yes) {
      const Sighting seen = LookAtJob(connection, printerUri, jobId);
      if (seen.answered) return seen;
    }
    opened = connection.Reopen();
  }
  return {};
}

int FindJob(Connection& connection, const std::string& printerUri, const std::string& uuid) {
  ipp_t* request = NewRequest(IPP_OP_GET_JOBS, printerUri);
  // Without this the scheduler lists only jobs that are not completed, and one that had already
  // finished would seem never to have been made.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
  AskFor(request, {"job-id", "job-uuid"});
  Reply reply;
  SendOnce(connection, request, ResourceOf(printerUri), reply);
  if (!reply.Ok()) return -1;
  // One group of attributes for each job.
  int id = 0;
  bool ours = false;
  for (ipp_attribute_t* a = ippFirstAttribute(reply.ipp); a; a = ippNextAttribute(reply.ipp)) {
    const char* name = ippGetName(a);
    // A nameless attribute separates two groups. Forgetting both values here keeps the id of one
    // job from being paired with the uuid of the next.
    if (!name) {
      id = 0;
      ours = false;
    } else if (std::strcmp(name, "job-id") == 0) {
      id = ippGetInteger(a, 0);
    } else if (std::strcmp(name, "job-uuid") == 0) {
      const char* value = ippGetString(a, 0, nullptr);
      ours = value && uuid == value;
    }
    // Tested after each attribute, so the id and the uuid may come in either order within a group.
    if (ours && id > 0) {
      Trace("job %d has our uuid", id);
      return id;
    }
  }
  Trace("no job with our uuid");
  return 0;
}

CancelFate CancelAndJudge(const std::string& printerUri, int& jobId, const std::string& uuid,
                          Clock::time_point beginBy, Clock::time_point until) {
  const auto inTime = [beginBy] { return Clock::now() <= beginBy; };
  Connection connection;
  if (!inTime() || connection.Open(until) != Connection::Opened::Yes) return CancelFate::Unknown;
  if (jobId <= 0) {
    const int found = FindJob(connection, printerUri, uuid);
    // Not found (0) is no proof that nothing will print, since the job may yet be made, so it is
    // Unknown just like no answer (-1).
    if (found <= 0) return CancelFate::Unknown;
    jobId = found;
  }
  // Asked again because the search may have used up the time; `jobId` is already set for the
  // caller by then.
  if (!inTime()) return CancelFate::Unknown;
  Reply reply;
  SendOnce(connection, NewJobRequest(IPP_OP_CANCEL_JOB, printerUri, jobId), ResourceOf(printerUri),
           reply);
  CancelOutcome outcome;
  // A refusal is an answer too; only a lost one leaves this empty.
  if (reply.answered) outcome.answer = reply.status;
  // What the scheduler now says of the job decides, as long as it takes to learn it.
  Sighting seen;
  // The connection is used again only if it has just carried an answer; otherwise LookUntil starts
  // on a new one.
  if (reply.answered && inTime()) seen = LookAtJob(connection, printerUri, jobId);
  if (!seen.answered) seen = LookUntil(printerUri, jobId, until, beginBy);
  outcome.gone = seen.gone;
  // A job that is gone has no state to judge, so `look` stays empty and JudgeCancel goes by `gone`
  // and the answer.
  if (seen.answered && !seen.gone) outcome.look = seen.job;
  const CancelFate fate = JudgeCancel(outcome);
  Trace("cancel of job %d: %s", jobId,
        fate == CancelFate::Printed      ? "it had printed"
        : fate == CancelFate::NotPrinted ? "not printed"
                                         : "its fate unknown");
  return fate;
}
