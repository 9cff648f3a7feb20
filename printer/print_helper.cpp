// teamcost-print: hands one team sheet to the system's print service (CUPS) and says in one
// line how it went. The program starts it once per sheet, so that only this small helper
// loads libcups and the program itself starts as fast as before. How it is called and how it
// answers is in printer/print_contract.h.
//
// The sheet is read from standard input until its end and submitted unchanged as one
// text/plain job titled "teamcost team sheet". "printed" means what it means to lp: the
// scheduler has the job. The destination is looked at once before anything is submitted; the
// job is created held, gets the sheet, and is then given the hold its queue or the user
// wants, so that until then nothing can print; once the scheduler has it, one look at the job
// tells whether it has already failed. A request whose answer is lost (it timed out, or the
// connection broke once it was sent) may or may not have been carried out: before the
// release the job is held and is cancelled; after it, a look on a fresh connection tells
// whether the release took effect. Every failure after the job exists cancels it, and the
// cancel is judged by what the scheduler then says of the job; a job whose fate cannot be
// learnt in time is cancelled in the background (printer/background_cancel.h).
//
// It never prompts: a request that only a password would satisfy is "Permission denied". It
// never hangs: the answer comes within PrintServiceDeadline of the end of the input, or, when
// even its own requests hang, from its last resort HelperBackstopAfterDeadline later. It ends
// itself, cancelling a job the scheduler does not yet have, when the program stops listening
// for its answer (the program is gone) or it is sent SIGTERM, and then ends whatever it
// started in its session.
//
// TEAMCOST_PRINT_TRACE=1 writes what the helper sees to standard error.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "printer/background_cancel.h"
#include "printer/helper_process.h"
#include "printer/ipp_transport.h"
#include "printer/messages.h"
#include "printer/print_contract.h"
#include "printer/print_job.h"

namespace {

// The whole exchange, from the end of the input to the answer.
constexpr Seconds HardDeadline = PrintServiceDeadline;
// The main thread's requests give up this long before the hard deadline, leaving time to
// cancel the job and answer.
constexpr Seconds WorkReserve{1.5};
// The guard takes the exchange over this long before the hard deadline: time for one cancel,
// which libcups alone may spend 1 s of waiting for a "100 Continue" that does not come.
constexpr Seconds GuardReserve{1.2};
// A cancel that is being judged ends this long before the hard deadline, to answer in time.
constexpr Seconds AnswerReserve{0.1};
// When the program is gone, its helper ends within a second: this is what its cancel may take.
constexpr Seconds AbandonCancelTimeout{0.5};

// ---- The actors, and what they share ----
//
// Three actors can give the one answer, and the first to claim the verdict gives it:
//  - the main thread runs the exchange, step by step, and answers as soon as a step decides;
//  - the guard, a thread that waits in one poll, takes the exchange over when it overruns
//    (GuardReserve before the hard deadline), and abandons it when the program stops
//    listening for the answer or sends SIGTERM;
//  - the backstop, a timer signal HelperBackstopAfterDeadline past the hard deadline, answers
//    "Device timeout" should even a cancel hang.
// Their one rule: whoever claims the verdict (Open to Concluding) answers and ends the
// process; any other that wants to answer parks until then, and the main thread submits
// nothing more once the verdict is claimed (Reach), so that the job stays as the claimer
// found it. The backstop alone takes the verdict from Concluding too, never from Writing.
// The job they cancel is the one the main thread created: its printer and uuid are written
// before the stage leaves NoJob and never change; its id is written once the scheduler has
// said it, before the stage becomes Held; the cancel is made at most once, under
// `cancelling`. A failure's cancel begins no request that libcups' ContinueWait could carry
// past the deadline, so that its judgement, or its handing over to the background, comes
// before the backstop.

// How far the job has come. Until it is Releasing it cannot print: it was created held.
// Creating: the request for it is out, so a job may exist whose id is not known yet.
// Releasing: the release is out; from then on the scheduler has the job.
enum class Stage { NoJob, Creating, Held, Releasing, Released };

enum Verdict { Open, Concluding, Writing, Written };

struct Shared {
  Clock::time_point hardDeadline;
  std::atomic<int> verdict{Open};
  std::atomic<Stage> stage{Stage::NoJob};
  std::atomic<int> jobId{0};
  std::string printerUri;
  std::string uuid;
  std::string self;  // this program, for the cancel in the background
  std::mutex cancelling;
  bool cancelled = false;  // under `cancelling`
};
Shared shared;
static_assert(std::atomic<int>::is_always_lock_free, "the backstop reads the verdict");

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

// Another actor concludes, and it ends the process.
[[noreturn]] void Park() {
  for (;;) pause();
}

bool ClaimVerdict() {
  int expected = Open;
  return shared.verdict.compare_exchange_strong(expected, Concluding);
}

// Writes the answer of the actor that claimed the verdict.
[[noreturn]] void Write(const char* line, int status) {
  int expected = Concluding;
  if (!shared.verdict.compare_exchange_strong(expected, Writing)) Park();
  Trace("answer \"%s\" (exit %d)", line, status);
  WriteAll(line);
  WriteAll("\n");
  shared.verdict = Written;
  _exit(status);
}

[[noreturn]] void Answer(const char* line, int status) {
  if (!ClaimVerdict()) Park();
  Write(line, status);
}

[[noreturn]] void Printed() {
  Answer(PrintedAnswer, PrintedStatus);
}

[[noreturn]] void Refused(const char* message) {
  Answer(message, FailedStatus);
}

// The last resort, on SIGALRM, when even a cancel hangs: async-signal-safe calls only.
void Backstop(int) {
  int state = shared.verdict.load();
  while (state == Open || state == Concluding) {
    if (shared.verdict.compare_exchange_weak(state, Writing)) {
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
  const auto after = std::chrono::duration_cast<std::chrono::microseconds>(
      HardDeadline + HelperBackstopAfterDeadline);
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(after.count() / 1000000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(after.count() % 1000000);
  setitimer(ITIMER_REAL, &timer, nullptr);
}

// ---- Cancelling: every failure after the job exists comes through here ----

// The job's one cancel, judged; in the background when its fate cannot be learnt by `until`
// (with no request begun after `beginBy`). False when that cancel could not even be started.
bool CancelOnce(Clock::time_point beginBy, Clock::time_point until, CancelFate& fate) {
  std::lock_guard<std::mutex> lock(shared.cancelling);
  fate = CancelFate::NotPrinted;
  if (shared.cancelled) return true;
  shared.cancelled = true;
  DeclinePasswords();
  int id = shared.jobId;
  fate = CancelAndJudge(shared.printerUri, id, shared.uuid, beginBy, until);
  shared.jobId = id;
  if (fate != CancelFate::Unknown) return true;
  return StartBackgroundCancel(shared.self, shared.printerUri, id, shared.uuid);
}

// A failure: the job, if there is one, is cancelled first, and the answer follows from how
// that went, unless the scheduler has already said the job failed. The background cancel that
// cannot be started is a failure of its own.
enum class Known { Fate, Failure };
[[noreturn]] void Fail(const char* message, Known known = Known::Fate) {
  if (!ClaimVerdict()) Park();
  if (shared.stage == Stage::NoJob) Write(message, FailedStatus);
  CancelFate fate;
  const Clock::time_point until = shared.hardDeadline - Span(AnswerReserve);
  if (!CancelOnce(until - Span(ContinueWait), until, fate)) Write(DeviceIoError, FailedStatus);
  if (fate == CancelFate::Printed && known == Known::Fate) Write(PrintedAnswer, PrintedStatus);
  Write(message, FailedStatus);
}

// Started by the program, the helper leads a session of its own: whatever it started there
// ends with it.
[[noreturn]] void EndWithItsGroup() {
  if (getsid(0) == getpid()) kill(0, SIGKILL);
  _exit(FailedStatus);
}

// Nobody listens for the answer any more, or the helper was asked to end: a job the scheduler
// does not have yet is cancelled, and the helper ends within a second. Should another actor
// be answering meanwhile (and perhaps cancelling), the cancel goes on in the background all
// the same: a second cancel of a job changes nothing.
[[noreturn]] void Abandon(const char* why) {
  const bool claimed = ClaimVerdict();
  Trace("abandoned: %s", why);
  const Stage stage = shared.stage;
  if (stage == Stage::Creating || stage == Stage::Held) {
    CancelFate fate = CancelFate::Unknown;
    const Clock::time_point until = Clock::now() + Span(AbandonCancelTimeout);
    if (claimed) CancelOnce(until, until, fate);
    if (!claimed) StartBackgroundCancel(shared.self, shared.printerUri, shared.jobId, shared.uuid);
  }
  EndWithItsGroup();
}

bool AnswerPipeClosed() {
  pollfd out{STDOUT_FILENO, 0, 0};
  return poll(&out, 1, 0) > 0 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

// SIGTERM comes through a descriptor that the guard polls: blocked in every thread.
int TerminationDescriptor() {
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
  return signalfd(-1, &terminate, SFD_CLOEXEC);
}

// The exchange has overrun: from the release on the scheduler has the job; before it, the
// job is held and is cancelled.
[[noreturn]] void TakeOver() {
  Trace("guard: the exchange has overrun");
  if (shared.stage >= Stage::Releasing) Printed();
  Fail(DeviceTimeout);
}

// Watches the answer's pipe, whose reader is the program, and SIGTERM, until it is time to
// take over.
void* Guard(void* terminate) {
  pollfd watched[] = {{STDOUT_FILENO, 0, 0}, {*static_cast<int*>(terminate), POLLIN, 0}};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        shared.hardDeadline - Span(GuardReserve) - Clock::now());
    if (left.count() <= 0) TakeOver();
    if (poll(watched, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return nullptr;
    if (watched[0].revents & (POLLERR | POLLHUP)) Abandon("the answer's reader is gone");
    if (watched[1].revents & POLLIN) Abandon("SIGTERM");
    if (watched[0].revents & POLLNVAL) watched[0].fd = -1;
  }
}

// ---- The exchange ----

// The main thread's job moves on to `stage`, unless another actor has claimed the verdict:
// that one judges the job at the stage it read, so nothing more is submitted. (The stage is
// written before the verdict is read, and the claimer reads the stage after its claim: one
// of the two sees the other.)
void Reach(Stage stage) {
  shared.stage = stage;
  if (shared.verdict != Open) Park();
}

// The sheet, read until the end of the input; the helper ends with nothing submitted should
// the program stop listening meanwhile.
std::string ReadAllInput(int terminate) {
  std::string data;
  char buffer[8192];
  pollfd watched[] = {{STDIN_FILENO, POLLIN, 0}, {STDOUT_FILENO, 0, 0}, {terminate, POLLIN, 0}};
  for (;;) {
    if (poll(watched, 3, -1) < 0) {
      if (errno == EINTR) continue;
      Refused(DeviceIoError);
    }
    if (watched[1].revents & (POLLERR | POLLHUP)) EndWithItsGroup();
    if (watched[2].revents & POLLIN) EndWithItsGroup();
    if (!(watched[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return data;
    } else if (errno != EINTR) {
      Refused(DeviceIoError);
    }
  }
}

Destination DestinationFrom(int argc, char** argv) {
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
  return destination;
}

// One look at the job the scheduler has (asked again on a fresh connection when its answer
// is lost): one that has already failed is cancelled and reported; pending, held, processing,
// completed or no longer there (a history that keeps nothing) is printed, and so is a job
// whose scheduler does not answer the look in time.
[[noreturn]] void JudgeJob(Connection& connection, Clock::time_point until) {
  Sighting seen = LookAtJob(connection, shared.printerUri, shared.jobId);
  if (!seen.answered && !connection.Overdue())
    seen = LookUntil(shared.printerUri, shared.jobId, until);
  if (seen.answered && !seen.gone && Failed(seen.job))
    Fail(MessageFor(TroubleOf(seen.job.reasons)), Known::Failure);
  Printed();
}

// The release's answer was lost: a look on a fresh connection tells whether it took effect.
[[noreturn]] void JudgeLostRelease(Clock::time_point until) {
  const Sighting seen = LookUntil(shared.printerUri, shared.jobId, until);
  const std::optional<JobLook> look =
      seen.answered && !seen.gone ? std::optional<JobLook>(seen.job) : std::nullopt;
  switch (JudgeAfterRelease(look)) {
    case AfterRelease::Printed:
      Printed();
    case AfterRelease::Failed:
      Fail(MessageFor(TroubleOf(seen.job.reasons)), Known::Failure);
    case AfterRelease::Cancel:
      break;
  }
  shared.stage = Stage::Held;
  Fail(DeviceTimeout);
}

// The destination, found and judged on `connection`; every other end is answered here.
cups_dest_t* OpenDestination(Connection& connection, const Destination& destination,
                             Clock::time_point until) {
  switch (connection.Open(until)) {
    case Connection::Opened::Yes:
      break;
    case Connection::Opened::OutOfDescriptors:
      Refused(DeviceIoError);
    case Connection::Opened::NobodyThere:
      if (!destination.named) Answer(NoDefaultAnswer, NoDefaultStatus);
      Refused(DeviceUnavailable);
  }
  const Found found = FindDestination(connection, destination);
  if (found.noDefault) Answer(NoDefaultAnswer, NoDefaultStatus);
  if (!found.dest) Refused(found.message);
  if (const char* trouble = TroubleAt(found.dest)) Refused(trouble);
  return found.dest;
}

[[noreturn]] void Exchange(const Destination& destination, const std::string& sheet) {
  const Clock::time_point until = shared.hardDeadline - Span(WorkReserve);
  Connection connection;
  cups_dest_t* dest = OpenDestination(connection, destination, until);
  char assembled[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, assembled, sizeof assembled, "ipp", nullptr, "localhost",
                   ippPort(), "/printers/%s", dest->name);
  shared.printerUri = OptionOr(dest, "printer-uri-supported", assembled);
  shared.uuid = NewJobUuid();
  const std::string hold = OptionOr(dest, "job-hold-until", NoHold);

  // The program is gone: nothing more is submitted.
  if (AnswerPipeClosed()) Abandon("the answer's reader is gone");
  Reach(Stage::Creating);
  Reply created;
  const int id = CreateHeldJob(connection, dest, shared.printerUri, shared.uuid, created);
  cupsFreeDests(1, dest);
  if (created.answered && !created.Ok()) {
    // Refused: there is no job.
    shared.stage = Stage::NoJob;
    Refused(MessageFor(created));
  }
  // No answer: the job may have been made all the same, held.
  if (created.Lost()) Fail(MessageFor(created));
  if (id <= 0) Fail(DeviceIoError);
  shared.jobId = id;
  shared.stage = Stage::Held;
  Trace("job %d created, held", id);

  Reply sent;
  SendSheet(connection, shared.printerUri, id, sheet, sent);
  if (!sent.Ok()) Fail(MessageFor(sent));

  Reach(Stage::Releasing);
  if (hold != HeldForGood) {
    Reply released;
    Release(connection, shared.printerUri, id, hold, released);
    if (released.Lost()) JudgeLostRelease(until);
    if (!released.Ok()) {
      shared.stage = Stage::Held;
      Fail(MessageFor(released));
    }
  }
  shared.stage = Stage::Released;
  JudgeJob(connection, until);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  StartTrace();
  if (argc == 5 && std::strcmp(argv[1], BackgroundCancelOption) == 0)
    return RunBackgroundCancel(argv[2], std::atoi(argv[3]), argv[4]);
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [DESTINATION]\n", PrintHelperName);
    return UsageStatus;
  }
  const Destination destination = DestinationFrom(argc, argv);
  shared.self = OwnProgramPath();
  static int terminate = TerminationDescriptor();

  const std::string sheet = ReadAllInput(terminate);

  StartTrace();
  shared.hardDeadline = Clock::now() + Span(HardDeadline);
  ArmBackstop();
  pthread_t guard;
  if (const int error = pthread_create(&guard, nullptr, Guard, &terminate)) {
    Trace("the guard could not be started: %s", std::strerror(error));
    Refused(DeviceIoError);
  }
  pthread_detach(guard);
  DeclinePasswords();
  Trace("server %s, destination %s, %zu bytes", cupsServer(),
        destination.named ? argv[1] : "(default)", sheet.size());
  Exchange(destination, sheet);
}
