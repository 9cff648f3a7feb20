// The print helper's requests to the scheduler: each sent once, on a connection whose waits
// all end at one given moment, and an answer told apart from one that never came (a request
// whose answer is lost may or may not have been carried out).
#pragma once

#include <cups/cups.h>

#include <chrono>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// libcups waits up to this long for a "100 Continue" once it has sent a request, whatever the
// connection's limit: a request begun less than this before the limit may end that far past
// it.
inline constexpr Seconds ContinueWait{1.0};

inline Clock::duration Span(Seconds seconds) {
  return std::chrono::duration_cast<Clock::duration>(seconds);
}

// What the helper sees, on standard error, when TEAMCOST_PRINT_TRACE is set; times are
// counted from the last StartTrace.
void StartTrace();
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// There is nobody to ask for a password: the helper has no terminal. Set for each thread
// that makes requests (the print library keeps it for each thread).
void DeclinePasswords();

// libcups reconnects and retries inside its own requests without end against a scheduler
// that accepts connections and never answers, so every request the helper makes itself is
// sent once on a connection whose waits give up at `until`: libcups waits for "100 Continue"
// and for the answer as long as it would for lp, but never past that moment.
class Connection {
 public:
  enum class Opened { Yes, NobodyThere, OutOfDescriptors };

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Opened Open(Clock::time_point until);
  // The connection broke: a fresh one, with the same limit, after a short pause.
  Opened Reopen();
  bool Overdue() const { return Clock::now() >= until_; }
  http_t* Http() const { return http_; }
  // The waits of the next request end at `until`, as they began to.
  void Rearm();

 private:
  static int KeepWaiting(http_t*, void* connection);

  http_t* http_ = nullptr;
  Clock::time_point until_;
};

struct Reply {
  Reply() = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();
  bool Ok() const;
  // No answer: the request timed out, or the connection broke, once it may have been sent.
  bool Lost() const { return !answered; }

  ipp_t* ipp = nullptr;  // the response, if one came
  ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
  std::string statusMessage;
  bool answered = false;     // the response, or an HTTP status of the server's in its place
  bool timedOut = false;     // no answer before the connection's limit
  bool refusedAuth = false;  // a password would have been needed
};

// Sends `request` (and deletes it) with `document` after it, and reads the one response.
void SendOnce(Connection& connection, ipp_t* request, const std::string& resource, Reply& reply,
              const std::string& document = std::string());

// The printer message for a request that was refused or never answered. An answer that is
// lost or late, about a destination that exists, is a timeout.
const char* MessageFor(const Reply& reply);

std::string ResourceOf(const std::string& uri);
ipp_t* NewRequest(ipp_op_t operation, const std::string& printerUri);
ipp_t* NewJobRequest(ipp_op_t operation, const std::string& printerUri, int jobId);
void AskFor(ipp_t* request, const std::vector<const char*>& attributes);
std::vector<std::string> Keywords(ipp_t* ipp, const char* name);
std::string Joined(const std::vector<std::string>& words);
