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
// It never prompts: a request that only a password would satisfy is "Permission denied". It
// never hangs: the answer comes at most HardDeadline after the end of the input. Once a job
// exists, every failure cancels it, so that asking again never prints the sheet twice.
//
// TEAMCOST_PRINT_TRACE=1 writes what the helper sees to standard error.
#include <cups/cups.h>
#include <strings.h>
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

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// How long after its submission a job has to show that it printed.
constexpr Seconds JudgeWindow{5.0};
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
// Time between two looks at the job.
constexpr Seconds PollInterval{0.1};
// How often a connection's timeout callback is asked whether to go on waiting.
constexpr double WaitSlice = 0.05;
// At most this many sends of one request: the first, and one more after the server asked
// for authentication that libcups could give without a password (peer credentials on the
// domain socket, the local certificate).
constexpr int MostSends = 2;

constexpr const char* JobTitle = "teamcost team sheet";

constexpr int UsageStatus = 2;

Clock::duration Span(Seconds seconds) {
  return std::chrono::duration_cast<Clock::duration>(seconds);
}

// ---- What the threads share ----

// The main thread, the watchdog and the timer signal may each be the one that answers; the
// job they cancel is the one the main thread created.
struct Session {
  bool trace = false;
  Clock::time_point start;
  Clock::time_point hardDeadline;
  // 0: not answered yet; 1: an answer is being written; 2: written.
  std::atomic<int> answerState{0};
  std::atomic<int> jobId{0};
  std::string jobPrinterUri;  // written before jobId is set
  std::mutex cancelling;
};
Session session;
static_assert(std::atomic<int>::is_always_lock_free, "the timer signal reads answerState");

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

[[noreturn]] void Answer(const char* line, int status) {
  int expected = 0;
  if (!session.answerState.compare_exchange_strong(expected, 1)) {
    // Another thread is answering, and it ends the process.
    for (;;) pause();
  }
  Trace("answer \"%s\" (exit %d)", line, status);
  WriteAll(line);
  WriteAll("\n");
  session.answerState = 2;
  _exit(status);
}

// The last resort, on SIGALRM, when even a cancel hangs: async-signal-safe calls only.
void Backstop(int) {
  int expected = 0;
  if (session.answerState.compare_exchange_strong(expected, 1)) {
    static const char line[] = "Device timeout\n";
    (void)!write(STDOUT_FILENO, line, sizeof line - 1);
    _exit(FailedStatus);
  }
  if (expected == 2) _exit(FailedStatus);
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
  void WaitUntil(Clock::time_point until) { until_ = until; }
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

// printer-state-reasons and job-state-reasons by their keyword, without the severity suffix.
struct ReasonMeaning {
  const char* reason;
  Trouble trouble;
};
constexpr ReasonMeaning ReasonMeanings[] = {
    {"media-empty", Trouble::OutOfPaper},
    {"media-needed", Trouble::OutOfPaper},
    {"paused", Trouble::Timeout},
    {"offline", Trouble::Timeout},
    {"connecting-to-device", Trouble::Timeout},
    {"timed-out", Trouble::Timeout},
    {"shutdown", Trouble::Timeout},
    {"moving-to-paused", Trouble::Timeout},
    {"printer-stopped", Trouble::Timeout},
    {"printer-stopped-partly", Trouble::Timeout},
    {"stopped-partly", Trouble::Timeout},
    {"spool-area-full", Trouble::Timeout},
    {"resources-are-not-ready", Trouble::Timeout},
    {"job-hold-until-specified", Trouble::Timeout},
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

const char* MessageFor(Trouble trouble) {
  switch (trouble) {
    case Trouble::OutOfPaper:
      return OutOfPaper;
    case Trouble::Fault:
      return DeviceFault;
    case Trouble::Timeout:
    case Trouble::None:
      break;
  }
  return DeviceTimeout;
}

std::vector<std::string> Keywords(ipp_t* ipp, const char* name) {
  std::vector<std::string> words;
  ipp_attribute_t* attribute = ipp ? ippFindAttribute(ipp, name, IPP_TAG_KEYWORD) : nullptr;
  for (int i = 0; attribute && i < ippGetCount(attribute); ++i) {
    if (const char* word = ippGetString(attribute, i, nullptr)) words.emplace_back(word);
  }
  return words;
}

bool Contains(const std::vector<std::string>& words, const std::string& word) {
  for (const std::string& w : words) {
    if (w == word) return true;
  }
  return false;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : ",") + w;
  return text.empty() ? "-" : text;
}

// ---- The job as seen at one moment ----

struct JobView {
  bool known = false;     // a Get-Job-Attributes answer came
  bool timedOut = false;  // the scheduler stopped answering
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  std::vector<std::string> jobReasons;
  std::vector<std::string> printerReasons;  // the job's printer, now
  ipp_pstate_t printerState = IPP_PSTATE_IDLE;
};

JobView LookAtJob(Connection& connection, const std::string& printerUri, int jobId) {
  JobView view;
  const std::string resource = ResourceOf(printerUri);
  {
    ipp_t* request = NewRequest(IPP_OP_GET_JOB_ATTRIBUTES, printerUri);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    AskFor(request, {"job-state", "job-state-reasons", "job-printer-state-reasons"});
    Reply reply;
    SendOnce(connection, request, resource, reply);
    view.timedOut = reply.timedOut;
    if (!reply.Ok()) return view;
    view.known = true;
    if (ipp_attribute_t* state = ippFindAttribute(reply.ipp, "job-state", IPP_TAG_ENUM))
      view.state = static_cast<ipp_jstate_t>(ippGetInteger(state, 0));
    view.jobReasons = Keywords(reply.ipp, "job-state-reasons");
    view.printerReasons = Keywords(reply.ipp, "job-printer-state-reasons");
  }
  {
    // The queue as it is now: stopped or not, and the reasons its backend reports while this
    // job is the one being processed.
    ipp_t* request = NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, printerUri);
    AskFor(request, {"printer-state", "printer-state-reasons"});
    Reply reply;
    SendOnce(connection, request, resource, reply);
    view.timedOut = view.timedOut || reply.timedOut;
    if (reply.Ok()) {
      if (ipp_attribute_t* state = ippFindAttribute(reply.ipp, "printer-state", IPP_TAG_ENUM))
        view.printerState = static_cast<ipp_pstate_t>(ippGetInteger(state, 0));
      for (const std::string& reason : Keywords(reply.ipp, "printer-state-reasons")) {
        if (!Contains(view.printerReasons, reason)) view.printerReasons.push_back(reason);
      }
    }
  }
  Trace("job %d: state %s, job reasons %s, printer %s reasons %s", jobId,
        ippEnumString("job-state", view.state), Joined(view.jobReasons).c_str(),
        ippEnumString("printer-state", view.printerState), Joined(view.printerReasons).c_str());
  return view;
}

// The printer's reasons speak about this job only while it is the job being processed: its
// backend keeps them up to date then. On a queue that is idle or busy with another job they
// may be left over from before (an idle queue still says "media-empty" after the tray was
// refilled). A stopped queue speaks for itself.
Trouble TroubleOf(const JobView& view) {
  Trouble trouble = Trouble::None;
  for (const std::string& reason : view.jobReasons)
    trouble = Worse(trouble, TroubleOfReason(reason));
  if (view.state == IPP_JSTATE_PROCESSING) {
    for (const std::string& reason : view.printerReasons)
      trouble = Worse(trouble, TroubleOfReason(reason));
  }
  if (view.printerState == IPP_PSTATE_STOPPED) trouble = Worse(trouble, Trouble::Timeout);
  return trouble;
}

// The printer holds the whole document: the scheduler's ipp backend says so while it waits
// for the device to finish the job.
bool DeviceHasDocument(const JobView& view) {
  return view.state == IPP_JSTATE_PROCESSING && !Contains(view.jobReasons, "job-incoming") &&
         Contains(view.printerReasons, "cups-waiting-for-job-completed");
}

bool Finished(const JobView& view) {
  return view.state == IPP_JSTATE_ABORTED || view.state == IPP_JSTATE_CANCELED;
}

// ---- Cancelling: every failure after the job exists comes through here ----

// Cancels the job on a fresh connection. True when the job turns out to have completed
// before it could be cancelled: then it did print.
bool CancelJob() {
  std::lock_guard<std::mutex> lock(session.cancelling);
  const int jobId = session.jobId.exchange(0);
  if (jobId <= 0) return false;
  // libcups keeps the password callback for each thread: the watchdog's cancel needs it too.
  cupsSetPasswordCB2(DeclinePassword, nullptr);
  Connection connection;
  if (!connection.Open(Clock::now() + Span(CancelTimeout))) {
    Trace("cancel: no connection");
    return false;
  }
  ipp_t* request = NewRequest(IPP_OP_CANCEL_JOB, session.jobPrinterUri);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  Reply reply;
  SendOnce(connection, request, ResourceOf(session.jobPrinterUri), reply);
  if (reply.Ok() || reply.status != IPP_STATUS_ERROR_NOT_POSSIBLE) return false;
  // "Not possible": the job has already finished. Find out how.
  const JobView view = LookAtJob(connection, session.jobPrinterUri, jobId);
  return view.known && view.state == IPP_JSTATE_COMPLETED;
}

[[noreturn]] void Fail(const char* message) {
  if (CancelJob()) Answer(PrintedAnswer, PrintedStatus);
  Answer(message, FailedStatus);
}

// The answer comes by the hard deadline whatever libcups does: cupsGetNamedDest, for one,
// makes requests of its own that retry for ever against a scheduler that stopped answering.
void Watchdog() {
  std::mutex idle;
  std::condition_variable never;
  std::unique_lock<std::mutex> lock(idle);
  never.wait_until(lock, session.hardDeadline - Span(CancelTimeout), [] { return false; });
  Trace("watchdog: the exchange has overrun");
  Fail(DeviceTimeout);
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

// Creates the job with the destination's and the instance's options, as lp sends them, and
// sends the sheet as its one document. The job id, once it exists, is left for cancelling.
int SubmitJob(Connection& connection, const cups_dest_t* dest, const std::string& printerUri,
              const std::string& sheet) {
  const std::string resource = ResourceOf(printerUri);
  int jobId = 0;
  {
    ipp_t* request = NewRequest(IPP_OP_CREATE_JOB, printerUri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, JobTitle);
    cups_option_t* options = nullptr;
    int optionCount = 0;
    for (int i = 0; i < dest->num_options; ++i) {
      optionCount =
          cupsAddOption(dest->options[i].name, dest->options[i].value, optionCount, &options);
    }
    cupsEncodeOptions2(request, optionCount, options, IPP_TAG_OPERATION);
    cupsEncodeOptions2(request, optionCount, options, IPP_TAG_JOB);
    cupsFreeOptions(optionCount, options);
    Reply reply;
    SendOnce(connection, request, resource, reply);
    if (!reply.Ok()) Answer(MessageFor(reply), FailedStatus);
    if (ipp_attribute_t* id = ippFindAttribute(reply.ipp, "job-id", IPP_TAG_INTEGER))
      jobId = ippGetInteger(id, 0);
    if (jobId <= 0) Answer(DeviceIoError, FailedStatus);
    session.jobPrinterUri = printerUri;
    session.jobId = jobId;
    Trace("job %d created", jobId);
  }
  ipp_t* request = NewRequest(IPP_OP_SEND_DOCUMENT, printerUri);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr, JobTitle);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               CUPS_FORMAT_TEXT);
  ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
  Reply reply;
  SendOnce(connection, request, resource, reply, sheet);
  if (!reply.Ok()) Fail(MessageFor(reply));
  return jobId;
}

// Watches the job until it shows that it printed or failed, or the window closes; then
// judges it as it is at that moment, never by what its printer said before.
[[noreturn]] void JudgeJob(Connection& connection, const std::string& printerUri, int jobId,
                           Clock::time_point windowEnd, Clock::time_point workDeadline) {
  auto nextLook = Clock::now();
  for (;;) {
    connection.WaitUntil(workDeadline);
    const JobView view = LookAtJob(connection, printerUri, jobId);
    if (view.timedOut) Fail(DeviceTimeout);
    if (view.known) {
      if (view.state == IPP_JSTATE_COMPLETED) Answer(PrintedAnswer, PrintedStatus);
      if (Finished(view)) Fail(DeviceIoError);
      if (DeviceHasDocument(view) && TroubleOf(view) == Trouble::None)
        Answer(PrintedAnswer, PrintedStatus);
    }
    nextLook += Span(PollInterval);
    if (nextLook >= windowEnd) break;
    std::this_thread::sleep_until(nextLook);
  }

  if (Clock::now() < windowEnd) std::this_thread::sleep_until(windowEnd);
  const JobView view = LookAtJob(connection, printerUri, jobId);
  if (view.timedOut || !view.known) Fail(DeviceTimeout);
  if (view.state == IPP_JSTATE_COMPLETED) Answer(PrintedAnswer, PrintedStatus);
  if (Finished(view)) Fail(DeviceIoError);
  const Trouble trouble = TroubleOf(view);
  if (trouble != Trouble::None) Fail(MessageFor(trouble));
  if (DeviceHasDocument(view)) Answer(PrintedAnswer, PrintedStatus);
  // Still waiting to be printed, or processing without the device having taken the
  // document: the device did not get to it in time.
  Fail(DeviceTimeout);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const char* trace = std::getenv("TEAMCOST_PRINT_TRACE");
  session.trace = trace && *trace && std::strcmp(trace, "0") != 0;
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
  Trace("destination %s%s%s", dest->name, dest->instance ? "/" : "",
        dest->instance ? dest->instance : "");
  if (OptionOr(dest, "printer-is-accepting-jobs", "true") == "false")
    Answer(DeviceUnavailable, FailedStatus);

  char assembled[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, assembled, sizeof assembled, "ipp", nullptr, "localhost",
                   ippPort(), "/printers/%s", dest->name);
  const std::string printerUri = OptionOr(dest, "printer-uri-supported", assembled);

  const auto windowEnd = std::min(Clock::now() + Span(JudgeWindow), workDeadline);
  const int jobId = SubmitJob(connection, dest, printerUri, sheet);
  cupsFreeDests(1, dest);
  JudgeJob(connection, printerUri, jobId, windowEnd, workDeadline);
}
