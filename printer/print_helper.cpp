// teamcost-print: hands one team sheet to the system's print service (CUPS)
// and says in one line how it went.
//
//   teamcost-print [DESTINATION]        DESTINATION is "name" or "name/instance"
//
// The sheet is read from standard input until EOF and submitted unchanged as
// one text/plain job titled "teamcost team sheet".  The answer is one line on
// standard output:
//
//   exit 0  "printed"
//   exit 1  "Device unavailable" | "Device timeout" | "Out of paper" |
//           "Device fault" | "Permission denied" | "Device I/O error"
//   exit 3  "no default"   (no DESTINATION given, and no print service or no
//                           default destination: the caller uses /dev/lp0)
//
// The helper never prompts (a request that would need a password is refused
// as "Permission denied") and never hangs: the whole exchange, from the end of
// the input to the answer, is bounded by kHardDeadline.  libcups reconnects
// and retries inside cupsDoRequest() without end against a scheduler that
// accepts connections and never answers, so every request the helper makes
// itself is sent once (cupsSendRequest + cupsGetResponse) on a connection
// whose timeout callback gives up at the deadline, and a watchdog thread
// answers "Device timeout" (cancelling the job first) should anything else
// overrun.  Once a job exists, every failure cancels it, so that a retry never
// prints the sheet twice.
//
// Setting TEAMCOST_PRINT_TRACE=1 writes what the helper sees to standard error.

#include <cups/cups.h>
#include <unistd.h>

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

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// How long after its submission a job has to show that it printed.
constexpr Seconds kJudgeWindow{5.0};
// The whole exchange, from the end of the input to the answer.
constexpr Seconds kHardDeadline{9.0};
// Kept back at the end for cancelling the job and answering.
constexpr Seconds kCancelReserve{1.0};
// Time allowed for one cancel request.
constexpr Seconds kCancelTimeout{0.8};
// Time between two looks at the job.
constexpr Seconds kPollInterval{0.1};
// Granularity of the connection's timeout callback.
constexpr double kWaitSlice = 0.05;

constexpr const char* kTitle = "teamcost team sheet";

constexpr const char* kPrinted = "printed";
constexpr const char* kUnavailable = "Device unavailable";
constexpr const char* kTimeout = "Device timeout";
constexpr const char* kOutOfPaper = "Out of paper";
constexpr const char* kFault = "Device fault";
constexpr const char* kDenied = "Permission denied";
constexpr const char* kIoError = "Device I/O error";
constexpr const char* kNoDefault = "no default";

bool g_trace = false;
Clock::time_point g_start;
Clock::time_point g_hard_deadline;

void trace(const char* format, ...) {
  if (!g_trace) return;
  va_list args;
  va_start(args, format);
  std::fprintf(stderr, "teamcost-print %7.3f ", Seconds(Clock::now() - g_start).count());
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

// ---------------------------------------------------------------------------
// Answering: exactly one line, once, then the process ends.

std::mutex g_answer_mutex;

[[noreturn]] void answer(const char* line, int code) {
  g_answer_mutex.lock();  // never released: the first answer is the only one
  trace("answer \"%s\" (exit %d)", line, code);
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  _exit(code);
}

// ---------------------------------------------------------------------------
// The password callback: there is nobody to ask.

const char* decline_password(const char* prompt, http_t*, const char*, const char*, void*) {
  trace("password requested (\"%s\"): declined", prompt ? prompt : "");
  return nullptr;
}

// ---------------------------------------------------------------------------
// Connections whose waits end at a given time.

struct Limit {
  Clock::time_point until;
};

int keep_waiting(http_t*, void* data) {
  const auto* limit = static_cast<const Limit*>(data);
  return Clock::now() < limit->until ? 1 : 0;
}

struct Connection {
  http_t* http = nullptr;
  Limit limit;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (http) httpClose(http);
  }

  // Opens a connection to the print service; false if nothing answers the
  // connection attempt before `until`.
  bool open(Clock::time_point until) {
    limit.until = until;
    const double left_ms = std::chrono::duration<double, std::milli>(until - Clock::now()).count();
    const int msec = left_ms < 1 ? 1 : static_cast<int>(left_ms);
    http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, msec,
                        nullptr);
    if (!http) return false;
    httpSetTimeout(http, kWaitSlice, keep_waiting, &limit);
    return true;
  }
};

// One IPP request, sent once: no reconnection, no retry.
struct Reply {
  ipp_t* ipp = nullptr;  // the response, if one came
  ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
  bool timed_out = false;     // no answer before the connection's limit
  bool refused_auth = false;  // a password would have been needed

  Reply() = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  Reply(Reply&& other) noexcept { *this = std::move(other); }
  Reply& operator=(Reply&& other) noexcept {
    std::swap(ipp, other.ipp);
    status = other.status;
    timed_out = other.timed_out;
    refused_auth = other.refused_auth;
    return *this;
  }
  ~Reply() {
    if (ipp) ippDelete(ipp);
  }
  bool ok() const { return ipp && status <= IPP_STATUS_OK_EVENTS_COMPLETE; }
};

std::string resource_of(const std::string& uri) {
  char scheme[32], userpass[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, userpass,
                      sizeof userpass, host, sizeof host, &port, resource,
                      sizeof resource) < HTTP_URI_STATUS_OK)
    return "/";
  return resource;
}

// At most this many sends of one request: the first, and one more after the
// server asked for authentication that libcups could give without a password
// (peer credentials on the domain socket, the local certificate).
constexpr int kMaxSends = 2;

Reply exchange(Connection& connection, ipp_t* request, const std::string& resource,
               const std::string& document = std::string()) {
  Reply reply;
  http_t* http = connection.http;
  const char* op = ippOpString(ippGetOperation(request));
  const size_t length = ippLength(request) + document.size();
  http_status_t status = HTTP_STATUS_ERROR;
  for (int send = 1; send <= kMaxSends; ++send) {
    status = cupsSendRequest(http, request, resource.c_str(), length);
    if (status == HTTP_STATUS_CONTINUE && !document.empty())
      status = cupsWriteRequestData(http, document.data(), document.size());
    if (status == HTTP_STATUS_CONTINUE || status == HTTP_STATUS_OK) {
      reply.ipp = cupsGetResponse(http, resource.c_str());
      status = httpGetStatus(http);
    }
    // cupsGetResponse() leaves HTTP_STATUS_UNAUTHORIZED when it has set up
    // credentials for another try, HTTP_STATUS_CUPS_AUTHORIZATION_CANCELED
    // when only a password would do.
    if (reply.ipp || status != HTTP_STATUS_UNAUTHORIZED || Clock::now() >= connection.limit.until)
      break;
    trace("%s: authentication needed, trying again", op);
  }
  ippDelete(request);

  if (reply.ipp) {
    reply.status = ippGetStatusCode(reply.ipp);
  } else if (status == HTTP_STATUS_CUPS_AUTHORIZATION_CANCELED ||
             status == HTTP_STATUS_UNAUTHORIZED || status == HTTP_STATUS_FORBIDDEN) {
    reply.refused_auth = true;
    reply.status = IPP_STATUS_ERROR_NOT_AUTHORIZED;
  } else if (Clock::now() >= connection.limit.until) {
    reply.timed_out = true;
    reply.status = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
  } else if (status == HTTP_STATUS_SERVICE_UNAVAILABLE) {
    reply.status = IPP_STATUS_ERROR_BUSY;
  } else {
    reply.status = cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE ? cupsLastError()
                                                                   : IPP_STATUS_ERROR_INTERNAL;
  }
  trace("%s -> %s%s%s (http %d)", op, ippErrorString(reply.status),
        reply.timed_out ? ", timed out" : "", reply.refused_auth ? ", authentication refused" : "",
        static_cast<int>(status));
  return reply;
}

ipp_t* new_request(ipp_op_t op, const std::string& printer_uri) {
  ipp_t* request = ippNewRequest(op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               printer_uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  return request;
}

// ---------------------------------------------------------------------------
// What a status code means for the sheet.

const char* message_for_status(ipp_status_t status, bool timed_out) {
  if (timed_out) return kTimeout;
  switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_PRINTER_IS_DEACTIVATED:
      return kUnavailable;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_ACCOUNT_INFO_NEEDED:
    case IPP_STATUS_ERROR_ACCOUNT_CLOSED:
    case IPP_STATUS_ERROR_ACCOUNT_LIMIT_REACHED:
    case IPP_STATUS_ERROR_ACCOUNT_AUTHORIZATION_FAILED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
      return kDenied;
    case IPP_STATUS_ERROR_BUSY:
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
    case IPP_STATUS_ERROR_TOO_MANY_JOBS:
      return kTimeout;
    default:
      return kIoError;
  }
}

// printer-state-reasons and job-state-reasons, by what they mean here.
enum class Trouble { kNone, kTimeout, kFault, kOutOfPaper };

Trouble worse(Trouble a, Trouble b) {
  return static_cast<int>(a) > static_cast<int>(b) ? a : b;
}

bool one_of(const std::string& word, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (word == w) return true;
  return false;
}

Trouble trouble_of_reason(const std::string& reason) {
  std::string base = reason;
  std::string severity;
  for (const char* suffix : {"-error", "-warning", "-report"}) {
    const size_t n = std::strlen(suffix);
    if (base.size() > n && base.compare(base.size() - n, n, suffix) == 0) {
      severity = suffix + 1;
      base.resize(base.size() - n);
      break;
    }
  }
  if (one_of(base, {"media-empty", "media-needed"})) return Trouble::kOutOfPaper;
  if (one_of(base,
             {"paused", "offline", "connecting-to-device", "timed-out", "shutdown",
              "moving-to-paused", "printer-stopped", "printer-stopped-partly", "stopped-partly",
              "spool-area-full", "resources-are-not-ready", "job-hold-until-specified"}))
    return Trouble::kTimeout;
  if (severity == "report") return Trouble::kNone;
  if (one_of(base, {"media-jam", "door-open", "cover-open", "interlock-open", "input-tray-missing",
                    "output-tray-missing", "output-area-full", "marker-supply-empty",
                    "marker-waste-full", "toner-empty", "developer-empty", "opc-life-over",
                    "fuser-over-temp", "fuser-under-temp", "media-path-failure", "other"}))
    return Trouble::kFault;
  if (severity == "error") return Trouble::kFault;
  return Trouble::kNone;
}

std::vector<std::string> keywords(ipp_t* ipp, const char* name) {
  std::vector<std::string> words;
  if (!ipp) return words;
  ipp_attribute_t* attr = ippFindAttribute(ipp, name, IPP_TAG_KEYWORD);
  for (int i = 0; attr && i < ippGetCount(attr); ++i)
    if (const char* s = ippGetString(attr, i, nullptr)) words.emplace_back(s);
  return words;
}

bool contains(const std::vector<std::string>& words, const char* word) {
  for (const auto& w : words)
    if (w == word) return true;
  return false;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : ",") + w;
  return s.empty() ? "-" : s;
}

// ---------------------------------------------------------------------------
// The job as seen at one moment.

struct JobView {
  bool known = false;      // a Get-Job-Attributes answer came
  bool timed_out = false;  // the scheduler stopped answering
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  std::vector<std::string> job_reasons;
  std::vector<std::string> printer_reasons;  // the job's printer, now
  ipp_pstate_t printer_state = IPP_PSTATE_IDLE;
  bool printer_accepting = true;
};

JobView look_at_job(Connection& connection, const std::string& printer_uri, int job_id) {
  JobView view;
  {
    ipp_t* request = new_request(IPP_OP_GET_JOB_ATTRIBUTES, printer_uri);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
    static const char* const wanted[] = {"job-state", "job-state-reasons",
                                         "job-printer-state-reasons"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  wanted);
    Reply reply = exchange(connection, request, resource_of(printer_uri));
    if (reply.timed_out) view.timed_out = true;
    if (!reply.ok()) return view;
    view.known = true;
    if (ipp_attribute_t* attr = ippFindAttribute(reply.ipp, "job-state", IPP_TAG_ENUM))
      view.state = static_cast<ipp_jstate_t>(ippGetInteger(attr, 0));
    view.job_reasons = keywords(reply.ipp, "job-state-reasons");
    view.printer_reasons = keywords(reply.ipp, "job-printer-state-reasons");
  }
  {
    // The queue's own state now: stopped, rejecting, and the reasons that its
    // backend reports while our job is the one being processed.
    ipp_t* request = new_request(IPP_OP_GET_PRINTER_ATTRIBUTES, printer_uri);
    static const char* const wanted[] = {"printer-state", "printer-state-reasons",
                                         "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  wanted);
    Reply reply = exchange(connection, request, resource_of(printer_uri));
    if (reply.timed_out) view.timed_out = true;
    if (reply.ok()) {
      if (ipp_attribute_t* attr = ippFindAttribute(reply.ipp, "printer-state", IPP_TAG_ENUM))
        view.printer_state = static_cast<ipp_pstate_t>(ippGetInteger(attr, 0));
      if (ipp_attribute_t* attr =
              ippFindAttribute(reply.ipp, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
        view.printer_accepting = ippGetBoolean(attr, 0) != 0;
      for (auto& r : keywords(reply.ipp, "printer-state-reasons"))
        if (!contains(view.printer_reasons, r.c_str())) view.printer_reasons.push_back(r);
    }
  }
  trace("job %d: state %s, job reasons %s, printer %s reasons %s", job_id,
        ippEnumString("job-state", view.state), joined(view.job_reasons).c_str(),
        ippEnumString("printer-state", view.printer_state), joined(view.printer_reasons).c_str());
  return view;
}

// What stands in the job's way, from its own reasons and its printer's.
Trouble trouble_of(const JobView& view) {
  Trouble t = Trouble::kNone;
  for (const auto& r : view.job_reasons) t = worse(t, trouble_of_reason(r));
  // The printer's reasons speak about our job only while it is the job being
  // processed: its backend keeps them up to date then.  On a queue that is
  // idle or busy with another job they may be left over from before (an idle
  // queue still says "media-empty" after the tray was refilled).  A stopped
  // queue speaks for itself.
  if (view.state == IPP_JSTATE_PROCESSING)
    for (const auto& r : view.printer_reasons) t = worse(t, trouble_of_reason(r));
  if (view.printer_state == IPP_PSTATE_STOPPED) t = worse(t, Trouble::kTimeout);
  return t;
}

// The printer side holds the whole document: the scheduler's ipp backend says
// so while it waits for the device to finish the job.
bool device_has_document(const JobView& view) {
  return view.state == IPP_JSTATE_PROCESSING && !contains(view.job_reasons, "job-incoming") &&
         contains(view.printer_reasons, "cups-waiting-for-job-completed");
}

const char* message_for_trouble(Trouble t) {
  switch (t) {
    case Trouble::kOutOfPaper:
      return kOutOfPaper;
    case Trouble::kFault:
      return kFault;
    case Trouble::kTimeout:
      return kTimeout;
    case Trouble::kNone:
      break;
  }
  return kTimeout;
}

// ---------------------------------------------------------------------------
// Cancelling.  Every failure after the job exists comes through here.

std::atomic<int> g_job_id{0};
std::string g_job_printer_uri;  // written before g_job_id is set
std::mutex g_cancel_mutex;

// Cancels the job on a fresh connection.  Returns true when the job turns out
// to have completed before it could be cancelled: then it did print.
bool cancel_job() {
  std::lock_guard<std::mutex> lock(g_cancel_mutex);
  const int job_id = g_job_id.exchange(0);
  if (job_id <= 0) return false;
  cupsSetPasswordCB2(decline_password, nullptr);
  Connection connection;
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(kCancelTimeout);
  if (!connection.open(until)) {
    trace("cancel: no connection");
    return false;
  }
  ipp_t* request = new_request(IPP_OP_CANCEL_JOB, g_job_printer_uri);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  Reply reply = exchange(connection, request, resource_of(g_job_printer_uri));
  if (reply.ok() || reply.status != IPP_STATUS_ERROR_NOT_POSSIBLE) return false;
  // "not possible": the job has already finished.  Find out how.
  JobView view = look_at_job(connection, g_job_printer_uri, job_id);
  return view.known && view.state == IPP_JSTATE_COMPLETED;
}

[[noreturn]] void fail(const char* line) {
  if (cancel_job()) answer(kPrinted, 0);
  answer(line, 1);
}

// ---------------------------------------------------------------------------
// The watchdog: the answer comes by the hard deadline whatever libcups does.

std::mutex g_watch_mutex;
std::condition_variable g_watch_cv;

void watchdog() {
  std::unique_lock<std::mutex> lock(g_watch_mutex);
  g_watch_cv.wait_until(lock, g_hard_deadline, [] { return false; });
  trace("watchdog: hard deadline reached");
  fail(kTimeout);
}

// ---------------------------------------------------------------------------

std::string read_all_input() {
  std::string data;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      answer(kIoError, 1);
    }
  }
  return data;
}

std::string option_or(cups_dest_t* dest, const char* name, const std::string& fallback) {
  const char* value = cupsGetOption(name, dest->num_options, dest->options);
  return value && *value ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const char* trace_env = std::getenv("TEAMCOST_PRINT_TRACE");
  g_trace = trace_env && *trace_env && std::strcmp(trace_env, "0") != 0;

  if (argc > 2) {
    std::fprintf(stderr, "usage: teamcost-print [DESTINATION]\n");
    return 2;
  }
  const bool named = argc == 2 && argv[1][0] != '\0';
  std::string name, instance;
  if (named) {
    name = argv[1];
    const size_t slash = name.find('/');
    if (slash != std::string::npos) {
      instance = name.substr(slash + 1);
      name.resize(slash);
    }
  }

  const std::string sheet = read_all_input();

  g_start = Clock::now();
  g_hard_deadline = g_start + std::chrono::duration_cast<Clock::duration>(kHardDeadline);
  const auto work_deadline =
      g_hard_deadline - std::chrono::duration_cast<Clock::duration>(kCancelReserve);
  std::thread(watchdog).detach();
  cupsSetPasswordCB2(decline_password, nullptr);
  trace("server %s, destination %s, %zu bytes", cupsServer(), named ? argv[1] : "(default)",
        sheet.size());

  // Is there a print service at all?
  Connection connection;
  if (!connection.open(work_deadline)) {
    trace("no scheduler at %s: %s", cupsServer(), cupsLastErrorString());
    if (!named) answer(kNoDefault, 3);
    answer(kUnavailable, 1);
  }
  {
    // One request sent once: a scheduler that accepted the connection but does
    // not answer is found out here, before libcups' own retrying requests.
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
    static const char* const wanted[] = {"printer-name"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr,
                  wanted);
    Reply probe = exchange(connection, request, "/");
    if (probe.timed_out) answer(kTimeout, 1);
    if (!probe.ipp) {
      if (probe.refused_auth) answer(kDenied, 1);
      if (probe.status == IPP_STATUS_ERROR_BUSY) answer(kTimeout, 1);
      // The connection broke without an answer: nobody is serving there.
      if (!named) answer(kNoDefault, 3);
      answer(kUnavailable, 1);
    }
  }

  // The destination, found the way lp finds it: LPDEST, PRINTER, the user's
  // and the system's lpoptions, then the server's default; and the options of
  // the instance from lpoptions.
  cups_dest_t* dest = cupsGetNamedDest(connection.http, named ? name.c_str() : nullptr,
                                       named && !instance.empty() ? instance.c_str() : nullptr);
  if (!dest) {
    trace("no destination: %s", cupsLastErrorString());
    if (Clock::now() >= work_deadline) answer(kTimeout, 1);
    if (!named) answer(kNoDefault, 3);
    answer(kUnavailable, 1);
  }
  trace("destination %s%s%s", dest->name, dest->instance ? "/" : "",
        dest->instance ? dest->instance : "");

  char assembled[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, assembled, sizeof assembled, "ipp", nullptr, "localhost",
                   ippPort(), "/printers/%s", dest->name);
  const std::string printer_uri = option_or(dest, "printer-uri-supported", assembled);
  const std::string resource = resource_of(printer_uri);

  if (const char* accepting =
          cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options)) {
    if (std::strcmp(accepting, "false") == 0) answer(kUnavailable, 1);
  }

  // The job, with the destination's and the instance's options as lp would
  // send them.
  const auto submitted = Clock::now();
  auto window_end = submitted + std::chrono::duration_cast<Clock::duration>(kJudgeWindow);
  if (window_end > work_deadline) window_end = work_deadline;

  int job_id = 0;
  {
    ipp_t* request = new_request(IPP_OP_CREATE_JOB, printer_uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, kTitle);
    cups_option_t* options = nullptr;
    int num_options = 0;
    for (int i = 0; i < dest->num_options; ++i)
      num_options =
          cupsAddOption(dest->options[i].name, dest->options[i].value, num_options, &options);
    cupsEncodeOptions2(request, num_options, options, IPP_TAG_OPERATION);
    cupsEncodeOptions2(request, num_options, options, IPP_TAG_JOB);
    cupsFreeOptions(num_options, options);
    Reply reply = exchange(connection, request, resource);
    if (!reply.ok())
      answer(reply.refused_auth ? kDenied : message_for_status(reply.status, reply.timed_out), 1);
    if (ipp_attribute_t* attr = ippFindAttribute(reply.ipp, "job-id", IPP_TAG_INTEGER))
      job_id = ippGetInteger(attr, 0);
    if (job_id <= 0) answer(kIoError, 1);
    g_job_printer_uri = printer_uri;
    g_job_id = job_id;
    trace("job %d created", job_id);
  }
  {
    ipp_t* request = new_request(IPP_OP_SEND_DOCUMENT, printer_uri);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr, kTitle);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 CUPS_FORMAT_TEXT);
    ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
    Reply reply = exchange(connection, request, resource, sheet);
    if (!reply.ok())
      fail(reply.refused_auth ? kDenied : message_for_status(reply.status, reply.timed_out));
  }
  cupsFreeDests(1, dest);

  // Watch the job until it shows it printed, fails, or the window closes.
  JobView view;
  auto next_look = Clock::now();
  for (;;) {
    connection.limit.until = work_deadline;
    view = look_at_job(connection, printer_uri, job_id);
    if (view.timed_out) fail(kTimeout);
    if (view.known) {
      if (view.state == IPP_JSTATE_COMPLETED) answer(kPrinted, 0);
      if (view.state == IPP_JSTATE_ABORTED || view.state == IPP_JSTATE_CANCELED) fail(kIoError);
      if (device_has_document(view) && trouble_of(view) == Trouble::kNone) answer(kPrinted, 0);
    }
    next_look += std::chrono::duration_cast<Clock::duration>(kPollInterval);
    if (next_look >= window_end) break;
    std::this_thread::sleep_until(next_look);
  }

  // The window has closed: judge the job as it is now.
  if (Clock::now() < window_end) std::this_thread::sleep_until(window_end);
  view = look_at_job(connection, printer_uri, job_id);
  if (view.timed_out || !view.known) fail(kTimeout);
  if (view.state == IPP_JSTATE_COMPLETED) answer(kPrinted, 0);
  if (view.state == IPP_JSTATE_ABORTED || view.state == IPP_JSTATE_CANCELED) fail(kIoError);
  const Trouble trouble = trouble_of(view);
  if (trouble != Trouble::kNone) fail(message_for_trouble(trouble));
  if (device_has_document(view)) answer(kPrinted, 0);
  // Still waiting to be printed, or processing without the device having
  // taken the document: the device did not get to it in time.
  fail(kTimeout);
}
