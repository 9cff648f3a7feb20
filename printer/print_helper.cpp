// teamcost-print: hands one team sheet to the system's print service (CUPS) and says in one
// line how it went. The program starts it once per sheet, so that only this small helper
// loads libcups and the program itself starts as fast as before.
//
//   teamcost-print [DESTINATION]        DESTINATION is "name" or "name/instance"
//
// The sheet is read from standard input until its end and submitted unchanged as one
// text/plain job titled "teamcost team sheet". The answer is one line on standard output:
//
//   exit 0  "printed"
//   exit 1  "Device unavailable" | "Device timeout" | "Out of paper" |
//           "Device fault" | "Permission denied" | "Device I/O error"
//   exit 3  "no default"   (no DESTINATION, and no print service or no default
//                           destination: the program prints on /dev/lp0 instead)
//
// "printed" means what it means to lp: the scheduler has the job. The destination is looked
// at once before anything is submitted; the job is created held, gets the sheet, and is then
// given the hold its queue or the user wants, so that until then nothing can print; once the
// scheduler has it, one look at the job tells whether it has already failed. Every failure
// after the job exists cancels it, and a cancel the scheduler does not answer in time goes on
// in the background (teamcost-print --cancel PRINTER-URI JOB-ID JOB-UUID, in a session of its
// own, for two minutes at most), so that no job of a sheet the user was told had failed is
// left in the queue. A job whose id never came back (the answer to its creation was lost) is
// found by the uuid the helper gave it (JOB-ID 0).
//
// It never prompts: a request that only a password would satisfy is "Permission denied". It
// never hangs: the answer comes at most HardDeadline after the end of the input. It ends
// itself, cancelling a job the scheduler does not yet have, when the program stops listening
// for its answer (the program is gone) or it is sent SIGTERM, and then ends whatever it
// started in its session.
//
// TEAMCOST_PRINT_TRACE=1 writes what the helper sees to standard error.
#include <cups/cups.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/signalfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "printer/messages.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// The whole exchange, from the end of the input to the answer. The program waits this long
// (PrintServiceDeadline) and a margin before it kills the helper.
constexpr Seconds HardDeadline{9.0};
// The helper's own requests give up this long before the hard deadline, leaving time to
// cancel the job and answer.
constexpr Seconds CancelReserve{1.5};
// Time allowed for one cancel request: libcups alone may wait 1 s for a "100 Continue" that
// does not come. The watchdog starts its cancel this long before the hard deadline.
constexpr Seconds CancelTimeout{1.2};
// Should even the watchdog's cancel hang, a timer signal answers this long after the hard
// deadline, still inside the program's margin.
constexpr Seconds BackstopAfterDeadline{0.3};
// When the program is gone, its helper ends within a second: this is what its cancel may take.
constexpr Seconds AbandonCancelTimeout{0.5};
// How long a cancel goes on in the background, and how long it waits before it tries again
// when the scheduler could not be reached at all.
constexpr Seconds CancellerLifetime{120.0};
constexpr Seconds CancellerRetry{0.5};
// A job still to be made (its creation on its way to a scheduler that was held up) is looked
// for again after a wait that doubles from CancellerRetry up to this.
constexpr Seconds CancellerLongestWait{4.0};
// How often a connection's timeout callback is asked whether to go on waiting.
constexpr double WaitSlice = 0.05;
// At most this many sends of one request: the first, and one more after the server asked
// for authentication that libcups could give without a password (peer credentials on the
// domain socket, the local certificate).
constexpr int MostSends = 2;

constexpr const char* JobTitle = "teamcost team sheet";
constexpr const char* CancelOption = "--cancel";
// The hold a job is created with, so that nothing prints before the helper lets it.
constexpr const char* HeldForGood = "indefinite";
constexpr const char* NoHold = "no-hold";

constexpr int UsageStatus = 2;

Clock::duration Span(Seconds seconds) {
  return std::chrono::duration_cast<Clock::duration>(seconds);
}

// ---- What the threads share ----

// How far the job has come. Until it is Released it cannot print: it was created held.
// Creating: the request for it is out, so a job may exist whose id is not known yet.
enum class Stage { NoJob, Creating, Held, Released };

// Who gives the answer: the main thread, the watchdog, the lifeline (the program gone) or the
// timer signal, whichever comes first; the job they cancel is the one the main thread created.
enum Verdict { Open, Concluding, Writing, Written };

struct Session {
  bool trace = false;
  Clock::time_point start;
  Clock::time_point hardDeadline;
  std::atomic<int> verdict{Open};
  std::atomic<Stage> stage{Stage::NoJob};
  std::atomic<int> jobId{0};  // once the scheduler has said it, before stage becomes Held
  std::string jobPrinterUri;  // written before stage leaves NoJob
  std::string jobUuid;        // likewise: the job's uuid, chosen here
  std::string self;           // this program, for the cancel in the background
  std::mutex cancelling;
  bool cancelled = false;  // under `cancelling`: the job's one cancel has been made
};
Session session;
static_assert(std::atomic<int>::is_always_lock_free, "the timer signal reads the verdict");

void Trace(const char* format, ...) {
  if (!session.trace) return;
  va_list args;
  va_start(args, format);
  std::fprintf(stderr, "teamcost-print %7.3f ", Seconds(Clock::now() - session.start).count());
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

// ---- Answering: exactly one line, once, then the process ends ----

void WriteAll(const char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0) {
    const ssize_t n = write(STDOUT_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Another thread concludes, and it ends the process.
[[noreturn]] void Park() {
  for (;;) pause();
}

bool ClaimVerdict() {
  int expected = Open;
  return session.verdict.compare_exchange_strong(expected, Concluding);
}

// Writes the answer of the thread that claimed the verdict.
[[noreturn]] void Write(const char* line, int status) {
  int expected = Concluding;
  if (!session.verdict.compare_exchange_strong(expected, Writing)) Park();
  Trace("answer \"%s\" (exit %d)", line, status);
  WriteAll(line);
  WriteAll("\n");
  session.verdict = Written;
  _exit(status);
}

[[noreturn]] void Answer(const char* line, int status) {
  if (!ClaimVerdict()) Park();
  Write(line, status);
}

// The last resort, on SIGALRM, when even a cancel hangs: async-signal-safe calls only.
void Backstop(int) {
  int state = session.verdict.load();
  while (state == Open || state == Concluding) {
    if (session.verdict.compare_exchange_weak(state, Writing)) {
      static const char line[] = "Device timeout\n";
      (void)!write(STDOUT_FILENO, line, sizeof line - 1);
      _exit(FailedStatus);
    }
  }
  if (state == Written) _exit(FailedStatus);
  // An answer is being written: let it finish.
}

void ArmBackstop() {
  std::signal(SIGALRM, Backstop);
  const auto after =
      std::chrono::duration_cast<std::chrono::microseconds>(HardDeadline + BackstopAfterDeadline);
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(after.count() / 1000000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(after.count() % 1000000);
  setitimer(ITIMER_REAL, &timer, nullptr);
}

// There is nobody to ask for a password: the helper has no terminal.
const char* DeclinePassword(const char* prompt, http_t*, const char*, const char*, void*) {
  Trace("password requested (\"%s\"): declined", prompt ? prompt : "");
  return nullptr;
}

// ---- Requests sent once, on connections whose waits end at a given time ----

// libcups reconnects and retries inside cupsDoRequest without end against a scheduler that
// accepts connections and never answers, so every request the helper makes itself is sent
// once on a connection whose timeout callback gives up at `until`.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (http_) httpClose(http_);
  }

  // False when nothing takes the connection before `until`.
  bool Open(Clock::time_point until) {
    until_ = until;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    const int milliseconds = left.count() < 1 ? 1 : static_cast<int>(left.count());
    http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                         milliseconds, nullptr);
    if (!http_) return false;
    httpSetTimeout(http_, WaitSlice, KeepWaiting, this);
    return true;
  }
  bool Overdue() const { return Clock::now() >= until_; }
  http_t* Http() const { return http_; }

 private:
  static int KeepWaiting(http_t*, void* connection) {
    return static_cast<const Connection*>(connection)->Overdue() ? 0 : 1;
  }

  http_t* http_ = nullptr;
  Clock::time_point until_;
};

struct Reply {
  Reply() = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    if (ipp) ippDelete(ipp);
  }
  bool Ok() const { return ipp && status <= IPP_STATUS_OK_EVENTS_COMPLETE; }

  ipp_t* ipp = nullptr;  // the response, if one came
  ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
  bool answered = false;     // the response, or an HTTP status of the server's in its place
  bool timedOut = false;     // no answer before the connection's limit
  bool refusedAuth = false;  // a password would have been needed
};

std::string ResourceOf(const std::string& uri) {
  char scheme[32], userpass[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, userpass,
                      sizeof userpass, host, sizeof host, &port, resource,
                      sizeof resource) < HTTP_URI_STATUS_OK)
    return "/";
  return resource;
}

// Sends `request` (and deletes it) with `document` after it, and reads the one response.
void SendOnce(Connection& connection, ipp_t* request, const std::string& resource, Reply& reply,
              const std::string& document = std::string()) {
  http_t* http = connection.Http();
  const char* operation = ippOpString(ippGetOperation(request));
  const std::size_t length = ippLength(request) + document.size();
  http_status_t status = HTTP_STATUS_ERROR;
  for (int send = 1; send <= MostSends; ++send) {
    status = cupsSendRequest(http, request, resource.c_str(), length);
    if (status == HTTP_STATUS_CONTINUE && !document.empty())
      status = cupsWriteRequestData(http, document.data(), document.size());
    if (status == HTTP_STATUS_CONTINUE || status == HTTP_STATUS_OK) {
      reply.ipp = cupsGetResponse(http, resource.c_str());
      status = httpGetStatus(http);
    }
    // cupsGetResponse leaves HTTP_STATUS_UNAUTHORIZED when it has set up credentials for
    // another try, HTTP_STATUS_CUPS_AUTHORIZATION_CANCELED when only a password would do.
    if (reply.ipp || status != HTTP_STATUS_UNAUTHORIZED || connection.Overdue()) break;
    if (send < MostSends) Trace("%s: authentication needed, trying again", operation);
  }
  ippDelete(request);

  reply.answered = reply.ipp || status >= HTTP_STATUS_OK;
  if (reply.ipp) {
    reply.status = ippGetStatusCode(reply.ipp);
  } else if (status == HTTP_STATUS_CUPS_AUTHORIZATION_CANCELED ||
             status == HTTP_STATUS_UNAUTHORIZED || status == HTTP_STATUS_FORBIDDEN) {
    reply.refusedAuth = true;
    reply.status = IPP_STATUS_ERROR_NOT_AUTHORIZED;
  } else if (connection.Overdue()) {
    reply.timedOut = true;
    reply.status = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
  } else if (status == HTTP_STATUS_SERVICE_UNAVAILABLE) {
    reply.status = IPP_STATUS_ERROR_BUSY;
  } else {
    reply.status = cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE ? cupsLastError()
                                                                   : IPP_STATUS_ERROR_INTERNAL;
  }
  Trace("%s -> %s%s%s (http %d)", operation, ippErrorString(reply.status),
        reply.timedOut ? ", timed out" : "", reply.refusedAuth ? ", authentication refused" : "",
        static_cast<int>(status));
}

ipp_t* NewRequest(ipp_op_t operation, const std::string& printerUri) {
  ipp_t* request = ippNewRequest(operation);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  return request;
}

ipp_t* NewJobRequest(ipp_op_t operation, const std::string& printerUri, int jobId) {
  ipp_t* request = NewRequest(operation, printerUri);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  return request;
}

void AskFor(ipp_t* request, const std::vector<const char*>& attributes) {
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(attributes.size()), nullptr, attributes.data());
}

// ---- What the scheduler's answers mean for the sheet ----

struct StatusMeaning {
  ipp_status_t status;
  const char* message;
};
constexpr StatusMeaning StatusMeanings[] = {
    {IPP_STATUS_ERROR_NOT_FOUND, DeviceUnavailable},
    {IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS, DeviceUnavailable},
    {IPP_STATUS_ERROR_PRINTER_IS_DEACTIVATED, DeviceUnavailable},
    {IPP_STATUS_ERROR_FORBIDDEN, PermissionDenied},
    {IPP_STATUS_ERROR_NOT_AUTHENTICATED, PermissionDenied},
    {IPP_STATUS_ERROR_NOT_AUTHORIZED, PermissionDenied},
    {IPP_STATUS_ERROR_ACCOUNT_INFO_NEEDED, PermissionDenied},
    {IPP_STATUS_ERROR_ACCOUNT_CLOSED, PermissionDenied},
    {IPP_STATUS_ERROR_ACCOUNT_LIMIT_REACHED, PermissionDenied},
    {IPP_STATUS_ERROR_ACCOUNT_AUTHORIZATION_FAILED, PermissionDenied},
    {IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED, PermissionDenied},
    {IPP_STATUS_ERROR_BUSY, DeviceTimeout},
    {IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, DeviceTimeout},
    {IPP_STATUS_ERROR_TOO_MANY_JOBS, DeviceTimeout},
};

const char* MessageFor(const Reply& reply) {
  if (reply.refusedAuth) return PermissionDenied;
  if (reply.timedOut) return DeviceTimeout;
  for (const StatusMeaning& meaning : StatusMeanings) {
    if (meaning.status == reply.status) return meaning.message;
  }
  return DeviceIoError;
}

// What stands in a job's way, worst last: a worse trouble outweighs a lesser one.
enum class Trouble { None, Timeout, Fault, OutOfPaper };

Trouble Worse(Trouble a, Trouble b) {
  return static_cast<int>(a) > static_cast<int>(b) ? a : b;
}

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
  return severity == "error" ? Trouble::Fault : Trouble::None;
}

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

std::vector<std::string> Keywords(ipp_t* ipp, const char* name) {
  std::vector<std::string> words;
  ipp_attribute_t* attribute = ipp ? ippFindAttribute(ipp, name, IPP_TAG_KEYWORD) : nullptr;
  for (int i = 0; attribute && i < ippGetCount(attribute); ++i) {
    if (const char* word = ippGetString(attribute, i, nullptr)) words.emplace_back(word);
  }
  return words;
}

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at <= list.size()) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    if (comma > at) words.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return words;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : ",") + w;
  return text.empty() ? "-" : text;
}

struct JobView {
  bool known = false;  // a Get-Job-Attributes answer came
  ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  std::vector<std::string> reasons;  // the job's, and its printer's while it was processed
};

JobView LookAtJob(Connection& connection, const std::string& printerUri, int jobId) {
  ipp_t* request = NewJobRequest(IPP_OP_GET_JOB_ATTRIBUTES, printerUri, jobId);
  AskFor(request, {"job-state", "job-state-reasons", "job-printer-state-reasons"});
  Reply reply;
  SendOnce(connection, request, ResourceOf(printerUri), reply);
  JobView view;
  view.status = reply.status;
  if (!reply.Ok()) return view;
  view.known = true;
  if (ipp_attribute_t* state = ippFindAttribute(reply.ipp, "job-state", IPP_TAG_ENUM))
    view.state = static_cast<ipp_jstate_t>(ippGetInteger(state, 0));
  view.reasons = Keywords(reply.ipp, "job-state-reasons");
  for (const std::string& reason : Keywords(reply.ipp, "job-printer-state-reasons"))
    view.reasons.push_back(reason);
  Trace("job %d: state %s, reasons %s", jobId, ippEnumString("job-state", view.state),
        Joined(view.reasons).c_str());
  return view;
}

bool Failed(const JobView& view) {
  return view.state == IPP_JSTATE_ABORTED || view.state == IPP_JSTATE_CANCELED ||
         view.state == IPP_JSTATE_STOPPED;
}

// ---- Cancelling: every failure after the job exists comes through here ----

ipp_t* NewCancel(const std::string& printerUri, int jobId) {
  return NewJobRequest(IPP_OP_CANCEL_JOB, printerUri, jobId);
}

// The id of the job that this helper asked for, found by the uuid it gave it: 0 when the
// scheduler has no such job (it may not have made it yet), -1 when it did not answer.
int FindJob(Connection& connection, const std::string& printerUri, const std::string& uuid) {
  ipp_t* request = NewRequest(IPP_OP_GET_JOBS, printerUri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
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
    if (!name) {
      id = 0;
      ours = false;
    } else if (std::strcmp(name, "job-id") == 0) {
      id = ippGetInteger(a, 0);
    } else if (std::strcmp(name, "job-uuid") == 0) {
      const char* value = ippGetString(a, 0, nullptr);
      ours = value && uuid == value;
    }
    if (ours && id > 0) {
      Trace("job %d has our uuid", id);
      return id;
    }
  }
  Trace("no job with our uuid yet");
  return 0;
}

// The cancel goes on in a process of its own, in a session of its own so that the end of the
// program's helper group does not end it, until the scheduler answers it or its time is up.
void CancelInTheBackground() {
  if (session.self.empty()) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  // Nothing that the helper was given stays open for minutes: a pipe whose reader waits for
  // its end, a file on a disk that is to be unmounted.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  std::string program = session.self;
  std::string option = CancelOption;
  std::string uri = session.jobPrinterUri;
  std::string id = std::to_string(session.jobId);
  std::string uuid = session.jobUuid;
  char* argv[] = {program.data(), option.data(), uri.data(), id.data(), uuid.data(), nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  Trace("cancel of job %d (%s) goes on in the background%s", session.jobId.load(),
        session.jobUuid.c_str(), error == 0 ? "" : ": it could not be started");
}

enum class Cancelled {
  Yes,      // cancelled, or it had already failed
  Printed,  // it had already completed
  NoAnswer,
  Refused,
};

// Cancels the job on a fresh connection, once, and judges the answer: a job that cannot be
// cancelled because it has completed did print. A job that is no longer there was never free
// to print (it is only cancelled while held, or once it has been seen failed): it is gone. A
// job whose id has not come back is looked for by its uuid; one that is not there may be
// made yet, and is left to the cancel in the background (NoAnswer).
Cancelled CancelJob(Clock::time_point until) {
  std::lock_guard<std::mutex> lock(session.cancelling);
  if (session.cancelled) return Cancelled::Yes;
  session.cancelled = true;
  // libcups keeps the password callback for each thread: the watchdog's cancel needs it too.
  cupsSetPasswordCB2(DeclinePassword, nullptr);
  Connection connection;
  if (!connection.Open(until)) {
    Trace("cancel: no connection");
    return Cancelled::NoAnswer;
  }
  int id = session.jobId;
  if (id == 0) id = FindJob(connection, session.jobPrinterUri, session.jobUuid);
  if (id <= 0) return Cancelled::NoAnswer;
  Reply reply;
  SendOnce(connection, NewCancel(session.jobPrinterUri, id), ResourceOf(session.jobPrinterUri),
           reply);
  if (reply.Ok() || reply.status == IPP_STATUS_ERROR_NOT_FOUND) return Cancelled::Yes;
  if (reply.timedOut || !reply.ipp) return Cancelled::NoAnswer;
  if (reply.status != IPP_STATUS_ERROR_NOT_POSSIBLE) return Cancelled::Refused;
  // "Not possible": the job has already finished. Find out how.
  const JobView view = LookAtJob(connection, session.jobPrinterUri, id);
  return view.known && view.state == IPP_JSTATE_COMPLETED ? Cancelled::Printed : Cancelled::Yes;
}

// A failure: the job, if there is one, is cancelled first, and the answer follows from how
// that went.
[[noreturn]] void Fail(const char* message) {
  if (!ClaimVerdict()) Park();
  if (session.stage == Stage::NoJob) Write(message, FailedStatus);
  switch (CancelJob(Clock::now() + Span(CancelTimeout))) {
    case Cancelled::Printed:
      Write(PrintedAnswer, PrintedStatus);
    case Cancelled::NoAnswer:
      CancelInTheBackground();
      break;
    case Cancelled::Yes:
    case Cancelled::Refused:
      break;
  }
  Write(message, FailedStatus);
}

// The answer comes by the hard deadline whatever libcups does: cupsGetNamedDest, for one,
// makes requests of its own that retry for ever against a scheduler that stopped answering.
void Watchdog() {
  std::mutex idle;
  std::condition_variable never;
  std::unique_lock<std::mutex> lock(idle);
  never.wait_until(lock, session.hardDeadline - Span(CancelTimeout), [] { return false; });
  Trace("watchdog: the exchange has overrun");
  if (session.stage == Stage::Released) Answer(PrintedAnswer, PrintedStatus);
  Fail(DeviceTimeout);
}

// Started by the program, the helper leads a session of its own: whatever it started there
// ends with it.
[[noreturn]] void EndWithItsGroup() {
  if (getsid(0) == getpid()) kill(0, SIGKILL);
  _exit(FailedStatus);
}

// Nobody listens for the answer any more, or the helper was asked to end: a job the scheduler
// does not have yet is cancelled, and the helper ends within a second. Should another thread
// be answering meanwhile (and perhaps cancelling), the cancel goes on in the background all
// the same: a second cancel of a job changes nothing.
[[noreturn]] void Abandon(const char* why) {
  const bool claimed = ClaimVerdict();
  Trace("abandoned: %s", why);
  const Stage stage = session.stage;
  if ((stage == Stage::Creating || stage == Stage::Held) &&
      (!claimed || CancelJob(Clock::now() + Span(AbandonCancelTimeout)) == Cancelled::NoAnswer))
    CancelInTheBackground();
  EndWithItsGroup();
}

bool AnswerPipeClosed() {
  pollfd out{STDOUT_FILENO, 0, 0};
  return poll(&out, 1, 0) > 0 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

// Watches the answer's pipe, whose reader is the program, and SIGTERM (blocked in every
// thread, so that it comes here).
void Lifeline(int terminate) {
  pollfd watched[] = {{STDOUT_FILENO, 0, 0}, {terminate, POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[0].revents & (POLLERR | POLLHUP)) Abandon("the answer's reader is gone");
    if (watched[1].revents & POLLIN) Abandon("SIGTERM");
    if (watched[0].revents & POLLNVAL) watched[0].fd = -1;
  }
}

void StartLifeline() {
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
  const int fd = signalfd(-1, &terminate, SFD_CLOEXEC);
  std::thread(Lifeline, fd).detach();
}

// ---- The exchange ----

std::string ReadAllInput() {
  std::string data;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return data;
    } else if (errno != EINTR) {
      Answer(DeviceIoError, FailedStatus);
    }
  }
}

// The default destination the user has chosen, looked for where libcups looks before it asks
// the server: LPDEST, PRINTER (unless it is "lp"), then the Default line of ~/.cups/lpoptions
// and of the system's lpoptions.
std::string ChosenDefault() {
  if (const char* v = std::getenv("LPDEST"); v && *v) return v;
  if (const char* v = std::getenv("PRINTER"); v && *v && std::strcmp(v, "lp") != 0) return v;
  std::vector<std::string> files;
  if (const char* home = std::getenv("HOME"); home && *home)
    files.push_back(std::string(home) + "/.cups/lpoptions");
  const char* root = std::getenv("CUPS_SERVERROOT");
  files.push_back(std::string(root && *root ? root : "/etc/cups") + "/lpoptions");
  for (const std::string& file : files) {
    FILE* in = std::fopen(file.c_str(), "r");
    if (!in) continue;
    char line[2048];
    std::string found;
    while (std::fgets(line, sizeof line, in)) {
      if (strncasecmp(line, "Default", 7) != 0 || (line[7] != ' ' && line[7] != '\t')) continue;
      char name[1024];
      if (std::sscanf(line + 7, "%1023s", name) == 1) found = name;
    }
    std::fclose(in);
    if (!found.empty()) return found;
  }
  return {};
}

// Where the sheet goes, as named on the command line; an empty name for the default.
struct Destination {
  bool named = false;
  std::string name;
  std::string instance;
};

// No destination at all is "no default", and the program prints on its line printer; a
// destination that was named or chosen as the default but is not there is unavailable.
[[noreturn]] void NoSuchDestination(const Destination& destination) {
  if (!destination.named && ChosenDefault().empty()) Answer(NoDefaultAnswer, NoDefaultStatus);
  Answer(DeviceUnavailable, FailedStatus);
}

// Is anyone serving? One request sent once: a scheduler that accepted the connection but does
// not answer is found out here, before libcups' own retrying requests.
void ReachScheduler(Connection& connection, const Destination& destination,
                    Clock::time_point until) {
  if (!connection.Open(until)) {
    Trace("no scheduler at %s: %s", cupsServer(), cupsLastErrorString());
    if (!destination.named) Answer(NoDefaultAnswer, NoDefaultStatus);
    Answer(DeviceUnavailable, FailedStatus);
  }
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
  AskFor(request, {"printer-name"});
  Reply probe;
  SendOnce(connection, request, "/", probe);
  if (probe.ipp) return;
  if (probe.timedOut || probe.status == IPP_STATUS_ERROR_BUSY) Answer(DeviceTimeout, FailedStatus);
  if (probe.refusedAuth) Answer(PermissionDenied, FailedStatus);
  // The connection broke without an answer: nobody is serving there.
  if (!destination.named) Answer(NoDefaultAnswer, NoDefaultStatus);
  Answer(DeviceUnavailable, FailedStatus);
}

std::string OptionOr(const cups_dest_t* dest, const char* name, const std::string& fallback) {
  const char* value = cupsGetOption(name, dest->num_options, dest->options);
  return value && *value ? value : fallback;
}

// The destination as the scheduler described it a moment ago (libcups asked for its
// attributes to find it): nothing is submitted to a queue that refuses jobs, is stopped, or
// whose printer is in trouble. The printer's reasons speak only while the queue is busy with
// a job: its backend keeps them up to date then, while an idle queue may still show the
// reasons a cancelled job left behind.
void JudgeDestination(const cups_dest_t* dest) {
  const int state = std::atoi(OptionOr(dest, "printer-state", "3").c_str());
  const std::vector<std::string> reasons = Split(OptionOr(dest, "printer-state-reasons", "none"));
  Trace("destination %s%s%s: %s, reasons %s", dest->name, dest->instance ? "/" : "",
        dest->instance ? dest->instance : "",
        ippEnumString("printer-state", static_cast<ipp_pstate_t>(state)), Joined(reasons).c_str());
  if (OptionOr(dest, "printer-is-accepting-jobs", "true") == "false")
    Answer(DeviceUnavailable, FailedStatus);
  if (state == IPP_PSTATE_STOPPED) Answer(DeviceTimeout, FailedStatus);
  const Trouble trouble = state == IPP_PSTATE_PROCESSING ? TroubleOf(reasons) : Trouble::None;
  if (trouble != Trouble::None) Answer(MessageFor(trouble), FailedStatus);
}

// Creates the job, held, with the destination's and the instance's options as lp sends them.
void CreateHeldJob(Connection& connection, const cups_dest_t* dest, const std::string& printerUri) {
  ipp_t* request = NewRequest(IPP_OP_CREATE_JOB, printerUri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, JobTitle);
  cups_option_t* options = nullptr;
  int optionCount = 0;
  for (int i = 0; i < dest->num_options; ++i) {
    optionCount =
        cupsAddOption(dest->options[i].name, dest->options[i].value, optionCount, &options);
  }
  optionCount = cupsAddOption("job-hold-until", HeldForGood, optionCount, &options);
  cupsEncodeOptions2(request, optionCount, options, IPP_TAG_OPERATION);
  cupsEncodeOptions2(request, optionCount, options, IPP_TAG_JOB);
  cupsFreeOptions(optionCount, options);
  // The job can be found by it should the answer with its id be lost on the way.
  char uuid[64];
  httpAssembleUUID("localhost", ippPort(), "teamcost-print", getpid(), uuid, sizeof uuid);
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_URI, "job-uuid", nullptr, uuid);
  session.jobPrinterUri = printerUri;
  session.jobUuid = uuid;
  Reply reply;
  // The program is gone: nothing more is submitted.
  if (AnswerPipeClosed()) Abandon("the answer's reader is gone");
  session.stage = Stage::Creating;
  SendOnce(connection, request, ResourceOf(printerUri), reply);
  if (reply.answered && !reply.Ok()) {
    // Refused: there is no job.
    session.stage = Stage::NoJob;
    Answer(MessageFor(reply), FailedStatus);
  }
  // No answer: the job may have been made all the same.
  if (!reply.ipp) Fail(MessageFor(reply));
  ipp_attribute_t* id = ippFindAttribute(reply.ipp, "job-id", IPP_TAG_INTEGER);
  if (!id || ippGetInteger(id, 0) <= 0) Fail(DeviceIoError);
  session.jobId = ippGetInteger(id, 0);
  session.stage = Stage::Held;
  Trace("job %d created, held", session.jobId.load());
}

void SendSheet(Connection& connection, const std::string& printerUri, const std::string& sheet) {
  ipp_t* request = NewJobRequest(IPP_OP_SEND_DOCUMENT, printerUri, session.jobId);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr, JobTitle);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               CUPS_FORMAT_TEXT);
  ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
  Reply reply;
  SendOnce(connection, request, ResourceOf(printerUri), reply, sheet);
  if (!reply.Ok()) Fail(MessageFor(reply));
}

// Gives the job the hold its queue or the user wants (libcups reports the queue's default
// and the lpoptions over it as the destination's "job-hold-until"). From the moment the
// request is out the scheduler has the job: it carries the request out when it comes to it.
void Release(Connection& connection, const std::string& printerUri, const std::string& hold) {
  session.stage = Stage::Released;
  if (hold == HeldForGood) return;
  ipp_t* request = NewJobRequest(IPP_OP_SET_JOB_ATTRIBUTES, printerUri, session.jobId);
  cups_option_t* options = nullptr;
  const int optionCount = cupsAddOption("job-hold-until", hold.c_str(), 0, &options);
  cupsEncodeOptions2(request, optionCount, options, IPP_TAG_JOB);
  cupsFreeOptions(optionCount, options);
  Reply reply;
  SendOnce(connection, request, ResourceOf(printerUri), reply);
  if (reply.Ok() || reply.timedOut) return;
  session.stage = Stage::Held;
  Fail(MessageFor(reply));
}

// One look at the job the scheduler has: one that has already failed is cancelled and
// reported; pending, held, processing, completed or no longer there (a history that keeps
// nothing) is printed, and so is a job whose scheduler does not answer the look in time.
[[noreturn]] void JudgeJob(Connection& connection, const std::string& printerUri) {
  const JobView view = LookAtJob(connection, printerUri, session.jobId);
  if (view.known && Failed(view)) Fail(MessageFor(TroubleOf(view.reasons)));
  if (!view.known) Trace("job %d: %s", session.jobId.load(), ippErrorString(view.status));
  Answer(PrintedAnswer, PrintedStatus);
}

std::string ProgramPath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// teamcost-print --cancel PRINTER-URI JOB-ID JOB-UUID: cancels the job once the scheduler
// answers, trying again while it cannot be reached, for CancellerLifetime at most. A job whose
// id is not known (0) is looked for by its uuid until the scheduler has made it.
int CancelUntilAnswered(const std::string& printerUri, int jobId, const std::string& uuid) {
  alarm(static_cast<unsigned>(CancellerLifetime.count()) + 5);  // should a wait outlast its limit
  // Holding no folder of the user's the while.
  if (chdir("/") != 0) return 1;
  const Clock::time_point end = Clock::now() + Span(CancellerLifetime);
  cupsSetPasswordCB2(DeclinePassword, nullptr);
  Seconds wait = CancellerRetry;
  while (Clock::now() < end) {
    Connection connection;
    if (connection.Open(end)) {
      if (jobId <= 0) jobId = std::max(0, FindJob(connection, printerUri, uuid));
      Reply reply;
      if (jobId > 0)
        SendOnce(connection, NewCancel(printerUri, jobId), ResourceOf(printerUri), reply);
      if (reply.ipp) return 0;
    }
    std::this_thread::sleep_for(wait);
    wait = std::min(wait * 2, CancellerLongestWait);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const char* trace = std::getenv("TEAMCOST_PRINT_TRACE");
  session.trace = trace && *trace && std::strcmp(trace, "0") != 0;
  session.start = Clock::now();
  if (argc == 5 && std::strcmp(argv[1], CancelOption) == 0)
    return CancelUntilAnswered(argv[2], std::atoi(argv[3]), argv[4]);
  if (argc > 2) {
    std::fprintf(stderr, "usage: teamcost-print [DESTINATION]\n");
    return UsageStatus;
  }
  Destination destination;
  destination.named = argc == 2 && argv[1][0] != '\0';
  if (destination.named) {
    destination.name = argv[1];
    const std::size_t slash = destination.name.find('/');
    if (slash != std::string::npos) {
      destination.instance = destination.name.substr(slash + 1);
      destination.name.resize(slash);
    }
  }
  session.self = ProgramPath();
  StartLifeline();

  const std::string sheet = ReadAllInput();

  session.start = Clock::now();
  session.hardDeadline = session.start + Span(HardDeadline);
  const auto workDeadline = session.hardDeadline - Span(CancelReserve);
  ArmBackstop();
  std::thread(Watchdog).detach();
  cupsSetPasswordCB2(DeclinePassword, nullptr);
  Trace("server %s, destination %s, %zu bytes", cupsServer(),
        destination.named ? argv[1] : "(default)", sheet.size());

  Connection connection;
  ReachScheduler(connection, destination, workDeadline);

  // The destination found the way lp finds it: LPDEST, PRINTER, the user's and the system's
  // lpoptions, then the server's default; with the options of the instance from lpoptions.
  cups_dest_t* dest =
      cupsGetNamedDest(connection.Http(), destination.named ? destination.name.c_str() : nullptr,
                       destination.instance.empty() ? nullptr : destination.instance.c_str());
  if (!dest) {
    Trace("no destination: %s", cupsLastErrorString());
    if (connection.Overdue()) Answer(DeviceTimeout, FailedStatus);
    NoSuchDestination(destination);
  }
  JudgeDestination(dest);

  char assembled[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, assembled, sizeof assembled, "ipp", nullptr, "localhost",
                   ippPort(), "/printers/%s", dest->name);
  const std::string printerUri = OptionOr(dest, "printer-uri-supported", assembled);
  const std::string hold = OptionOr(dest, "job-hold-until", NoHold);

  CreateHeldJob(connection, dest, printerUri);
  cupsFreeDests(1, dest);
  SendSheet(connection, printerUri, sheet);
  Release(connection, printerUri, hold);
  JudgeJob(connection, printerUri);
}
