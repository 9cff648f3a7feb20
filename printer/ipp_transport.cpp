#include "printer/ipp_transport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "printer/messages.h"
#include "printer/print_meanings.h"

namespace {

// At most this many sends of one request: the first, and one more after the server asked
// for authentication that libcups could give without a password (peer credentials on the
// domain socket, the local certificate).
constexpr int MostSends = 2;
// A connection that broke is opened again after this pause, so that a link that keeps
// breaking is not hammered.
constexpr std::chrono::milliseconds ReopenAfter{50};
// The print library waits at most this long at a time for what it reads: between two such
// waits it asks KeepWaiting whether to go on, which it does until the connection's limit.
// Within one answer, its parts may come this far apart (the print library reads the rest of
// an answer with one such wait): a link that needs longer between them cannot bring five
// answers within the deadline anyway.
constexpr Seconds WaitSlice{1.0};

bool tracing = false;
Clock::time_point traceStart;

const char* DeclinePassword(const char* prompt, http_t*, const char*, const char*, void*) {
  Trace("password requested (\"%s\"): declined", prompt ? prompt : "");
  return nullptr;
}

}  // namespace

void StartTrace() {
  const char* trace = std::getenv("TEAMCOST_PRINT_TRACE");
  tracing = trace && *trace && std::strcmp(trace, "0") != 0;
  traceStart = Clock::now();
}

void Trace(const char* format, ...) {
  if (!tracing) return;
  const int saved = errno;
  va_list args;
  va_start(args, format);
  std::fprintf(stderr, "teamcost-print %7.3f ", Seconds(Clock::now() - traceStart).count());
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  errno = saved;
}

void DeclinePasswords() {
  cupsSetPasswordCB2(DeclinePassword, nullptr);
}

Connection::~Connection() {
  if (http_) httpClose(http_);
}

Connection::Opened Connection::Open(Clock::time_point until) {
  until_ = until;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  const int milliseconds = left.count() < 1 ? 1 : static_cast<int>(left.count());
  errno = 0;
  http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                       milliseconds, nullptr);
  if (!http_) {
    Trace("no connection to %s: %s", cupsServer(), std::strerror(errno));
    // The print library does not always leave its errno: a descriptor of its own tells
    // whether this process has run out of them.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0 && (errno == EMFILE || errno == ENFILE)) return Opened::OutOfDescriptors;
    if (probe >= 0) close(probe);
    return Opened::NobodyThere;
  }
  Rearm();
  return Opened::Yes;
}

Connection::Opened Connection::Reopen() {
  std::this_thread::sleep_for(ReopenAfter);
  if (http_) httpClose(http_);
  http_ = nullptr;
  return Open(until_);
}

void Connection::Rearm() {
  const double left = std::min(Seconds(until_ - Clock::now()).count(), WaitSlice.count());
  httpSetTimeout(http_, left > 0.001 ? left : 0.001, KeepWaiting, this);
}

int Connection::KeepWaiting(http_t*, void* opened) {
  auto* connection = static_cast<Connection*>(opened);
  if (connection->Overdue()) return 0;
  connection->Rearm();
  return 1;
}

Reply::~Reply() {
  if (ipp) ippDelete(ipp);
}

bool Reply::Ok() const {
  return ipp && status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

void SendOnce(Connection& connection, ipp_t* request, const std::string& resource, Reply& reply,
              const std::string& document) {
  http_t* http = connection.Http();
  const char* operation = ippOpString(ippGetOperation(request));
  const std::size_t length = ippLength(request) + document.size();
  http_status_t status = HTTP_STATUS_ERROR;
  for (int send = 1; send <= MostSends; ++send) {
    connection.Rearm();
    status = cupsSendRequest(http, request, resource.c_str(), length);
    if (status == HTTP_STATUS_CONTINUE && !document.empty())
      status = cupsWriteRequestData(http, document.data(), document.size());
    if (status == HTTP_STATUS_CONTINUE || status == HTTP_STATUS_OK) {
      connection.Rearm();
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
    if (ipp_attribute_t* message = ippFindAttribute(reply.ipp, "status-message", IPP_TAG_TEXT))
      reply.statusMessage = ippGetString(message, 0, nullptr);
  } else if (status == HTTP_STATUS_CUPS_AUTHORIZATION_CANCELED ||
             status == HTTP_STATUS_UNAUTHORIZED || status == HTTP_STATUS_FORBIDDEN) {
    reply.refusedAuth = true;
    reply.status = IPP_STATUS_ERROR_NOT_AUTHORIZED;
  } else if (status == HTTP_STATUS_SERVICE_UNAVAILABLE) {
    reply.status = IPP_STATUS_ERROR_BUSY;
  } else if (!reply.answered) {
    reply.timedOut = connection.Overdue();
    reply.status = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
  } else {
    reply.status = IPP_STATUS_ERROR_INTERNAL;
  }
  Trace("%s -> %s%s%s%s (http %d)", operation, ippErrorString(reply.status),
        reply.answered   ? ""
        : reply.timedOut ? ", timed out"
                         : ", answer lost",
        reply.refusedAuth ? ", authentication refused" : "",
        reply.statusMessage.empty() ? "" : (", \"" + reply.statusMessage + "\"").c_str(),
        static_cast<int>(status));
}

const char* MessageFor(const Reply& reply) {
  if (reply.refusedAuth) return PermissionDenied;
  if (reply.Lost()) return DeviceTimeout;
  return MessageForRefusal(reply.status, reply.statusMessage);
}

std::string ResourceOf(const std::string& uri) {
  char scheme[32], userpass[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, userpass,
                      sizeof userpass, host, sizeof host, &port, resource,
                      sizeof resource) < HTTP_URI_STATUS_OK)
    return "/";
  return resource;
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

std::vector<std::string> Keywords(ipp_t* ipp, const char* name) {
  std::vector<std::string> words;
  ipp_attribute_t* attribute = ipp ? ippFindAttribute(ipp, name, IPP_TAG_KEYWORD) : nullptr;
  for (int i = 0; attribute && i < ippGetCount(attribute); ++i) {
    if (const char* word = ippGetString(attribute, i, nullptr)) words.emplace_back(word);
  }
  return words;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : ",") + w;
  return text.empty() ? "-" : text;
}
