/*
 * Maps what the scheduler and the lpoptions texts say onto the few outcomes the program acts on: a
 * trouble, a printer message, a fate for the job or a destination name. Statuses and reasons are
 * looked up in tables, job states are judged case by case. Reasons go through TroubleOf, which
 * keeps the worst, and MessageFor words the result, while a refused request goes straight to
 * MessageForRefusal. The functions share no changing state, so they can be called in any order.
 */
#include "printer/print_meanings.h"

#include <strings.h>

#include <cstring>

#include "printer/messages.h"

namespace {

struct StatusMeaning {
  int status;
  const char* message;
};
// NotPossible has no entry: MessageForRefusal first judges it by its message, and otherwise it
// ends as DeviceIoError like any status not listed.
constexpr StatusMeaning StatusMeanings[] = {
    {ipp_status::NotFound, DeviceUnavailable},
    {ipp_status::NotAcceptingJobs, DeviceUnavailable},
    {ipp_status::PrinterIsDeactivated, DeviceUnavailable},
    {ipp_status::Forbidden, PermissionDenied},
    {ipp_status::NotAuthenticated, PermissionDenied},
    {ipp_status::NotAuthorized, PermissionDenied},
    {ipp_status::AccountInfoNeeded, PermissionDenied},
    {ipp_status::AccountClosed, PermissionDenied},
    {ipp_status::AccountLimitReached, PermissionDenied},
    {ipp_status::AccountAuthorizationFailed, PermissionDenied},
    {ipp_status::AuthenticationCanceled, PermissionDenied},
    {ipp_status::Busy, DeviceTimeout},
    {ipp_status::ServiceUnavailable, DeviceTimeout},
    {ipp_status::TooManyJobs, DeviceTimeout},
};

// The scheduler's job limit, which it gives as "not possible" with these words: try again
// later.
constexpr const char* JobLimitMessage = "Too many active jobs";

// printer-state-reasons by their keyword, without the severity suffix.
struct ReasonMeaning {
  const char* reason;
  Trouble trouble;
};
constexpr ReasonMeaning ReasonMeanings[] = {
    {"media-empty", Trouble::OutOfPaper},
    {"media-needed", Trouble::OutOfPaper},
    {"paused", Trouble::Timeout},
    {"offline", Trouble::Timeout},
    {"timed-out", Trouble::Timeout},
    {"shutdown", Trouble::Timeout},
    {"moving-to-paused", Trouble::Timeout},
    {"printer-stopped", Trouble::Timeout},
    {"printer-stopped-partly", Trouble::Timeout},
    {"stopped-partly", Trouble::Timeout},
    {"spool-area-full", Trouble::Timeout},
    {"media-jam", Trouble::Fault},
    {"door-open", Trouble::Fault},
    {"cover-open", Trouble::Fault},
    {"interlock-open", Trouble::Fault},
    {"input-tray-missing", Trouble::Fault},
    {"output-tray-missing", Trouble::Fault},
    {"output-area-full", Trouble::Fault},
    {"marker-supply-empty", Trouble::Fault},
    {"marker-waste-full", Trouble::Fault},
    {"toner-empty", Trouble::Fault},
    {"developer-empty", Trouble::Fault},
    {"opc-life-over", Trouble::Fault},
    {"fuser-over-temp", Trouble::Fault},
    {"fuser-under-temp", Trouble::Fault},
    {"media-path-failure", Trouble::Fault},
    {"other", Trouble::Fault},
};
constexpr const char* Severities[] = {"-error", "-warning", "-report"};

// Relies on the order in which Trouble declares its values: a jam (Fault, 2) together with empty
// paper (OutOfPaper, 3) gives OutOfPaper.
Trouble Worse(Trouble a, Trouble b) {
  return static_cast<int>(a) > static_cast<int>(b) ? a : b;
}

// The Default line of an lpoptions text: the last one wins, as for the print library.
std::string DefaultOf(const std::string& text) {
  std::string found;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // The length test comes first so that line[7] exists. Case does not matter, but a blank must
    // follow the word: "default lab" counts, "Defaults lab" does not.
    if (line.size() < 8 || strncasecmp(line.c_str(), "Default", 7) != 0 ||
        (line[7] != ' ' && line[7] != '\t'))
      continue;
    const std::size_t start = line.find_first_not_of(" \t", 7);
    if (start == std::string::npos) continue;
    // Options after the name are cut off, an instance is kept: "Default lab/duplex
    // sides=one-sided" gives "lab/duplex", from position 8 up to the blank at 18. With no blank
    // after it, the name runs to the end of the line.
    found = line.substr(start, line.find_first_of(" \t\r", start) - start);
  }
  return found;
}

// Splits off the severity, then looks up the rest. "media-jam-report" gives None,
// "media-empty-report" still gives OutOfPaper.
Trouble TroubleOfReason(const std::string& reason) {
  std::string keyword = reason;
  std::string severity;
  for (const char* suffix : Severities) {
    const std::size_t n = std::strlen(suffix);
    if (keyword.size() > n && keyword.compare(keyword.size() - n, n, suffix) == 0) {
      severity = suffix + 1;
      keyword.resize(keyword.size() - n);
      break;
    }
  }
  for (const ReasonMeaning& meaning : ReasonMeanings) {
    // A fault that only reports itself does not stop the job; paper and stops always count.
    if (keyword == meaning.reason && (meaning.trouble != Trouble::Fault || severity != "report"))
      return meaning.trouble;
  }
  // A keyword that gave no trouble above counts only as an error: "motor-error" is a Fault,
  // "motor-warning" and "none" are None.
  return severity == "error" ? Trouble::Fault : Trouble::None;
}

}  // namespace

Trouble TroubleOf(const std::vector<std::string>& reasons) {
  Trouble trouble = Trouble::None;
  for (const std::string& reason : reasons) trouble = Worse(trouble, TroubleOfReason(reason));
  return trouble;
}

const char* MessageFor(Trouble trouble) {
  switch (trouble) {
    case Trouble::OutOfPaper:
      return OutOfPaper;
    case Trouble::Fault:
      return DeviceFault;
    case Trouble::Timeout:
      return DeviceTimeout;
    case Trouble::None:
      break;
  }
  return DeviceIoError;
}

const char* MessageForRefusal(int status, const std::string& statusMessage) {
  // Only the start of the message is compared, so words after it do not matter.
  if (status == ipp_status::NotPossible && statusMessage.rfind(JobLimitMessage, 0) == 0)
    return DeviceTimeout;
  for (const StatusMeaning& meaning : StatusMeanings) {
    if (meaning.status == status) return meaning.message;
  }
  return DeviceIoError;
}

bool Failed(const JobLook& job) {
  return job.state == JobState::Aborted || job.state == JobState::Cancelled ||
         job.state == JobState::Stopped;
}

// A look at the job outweighs the answer to the cancel, which is consulted only when the job is
// gone.
CancelFate JudgeCancel(const CancelOutcome& outcome) {
  if (outcome.look) {
    const JobLook& job = *outcome.look;
    switch (job.state) {
      case JobState::Completed:
        return CancelFate::Printed;
      case JobState::Cancelled:
        // Cancelled after it had begun to process, the job may have put something on paper, so it
        // counts as printed.
        return job.processed ? CancelFate::Printed : CancelFate::NotPrinted;
      case JobState::Aborted:
      case JobState::Stopped:
        return CancelFate::NotPrinted;
      case JobState::Processing:
        return CancelFate::Printed;
      case JobState::Pending:
      case JobState::Held:
        break;  // the cancel has not been carried out
    }
    return CancelFate::Unknown;
  }
  // Gone from a history that keeps nothing: a job the scheduler took the cancel for, or had
  // no more by then, was last seen held.
  if (outcome.gone && outcome.answer &&
      (*outcome.answer <= ipp_status::LastSuccessful || *outcome.answer == ipp_status::NotFound))
    return CancelFate::NotPrinted;
  // Also reached when the job is gone but the cancel's answer was lost or was another refusal,
  // such as 0x0404: it may have printed first.
  return CancelFate::Unknown;
}

AfterRelease JudgeAfterRelease(const std::optional<JobLook>& look) {
  // Without a look the sheet is taken as printed, not as failed.
  if (!look) return AfterRelease::Printed;
  if (look->state == JobState::Held) return AfterRelease::Cancel;
  if (Failed(*look)) return AfterRelease::Failed;
  return AfterRelease::Printed;
}

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> words;
  std::size_t at = 0;
  // The last pass may start right at the end, where it adds nothing. Empty words are dropped, so
  // "a,,b" gives "a" and "b"; blanks are not trimmed.
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    if (comma > at) words.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return words;
}

// The first source that names a destination wins. An empty variable counts as unset, and
// PRINTER=lp falls through to the lpoptions texts.
std::string ChosenDefault(const DefaultSources& sources) {
  if (sources.lpdest && *sources.lpdest) return sources.lpdest;
  if (sources.printer && *sources.printer && std::strcmp(sources.printer, "lp") != 0)
    return sources.printer;
  for (const std::string& text : sources.lpoptions) {
    const std::string found = DefaultOf(text);
    if (!found.empty()) return found;
  }
  return {};
}
