// A print service of the test's own: `cupsd -f` with its configuration in a temporary folder,
// listening only on a domain socket there, as root or as an ordinary user.
//
// All of the scheduler's folders are in the temporary folder; the system's filters and data
// come from where cups-config says, but for the conversions: its filter folder and its
// conversions are its own, so that which filters the machine has changes nothing (text
// becomes PDF for a driverless printer, and that is all). The backends folder is its own too,
// holding the system's backends beside two test devices:
//
//   capture:PATH    appends the bytes of every job it is given, unchanged, to PATH (once for
//                   each copy), at the pace of a CapturePace;
//   fault:REASON    reports printer-state-reasons REASON and holds the job until it is
//                   cancelled (a printer that is jammed, off line, out of paper...);
//   fault:exit-N    ends at once with backend status N.
//
// Clients (the program under test, lp, lpadmin, lpoptions...) find the scheduler through
// Environment(): CUPS_SERVER names the socket, HOME is a private folder, so that no
// ~/.cups/lpoptions of the real user leaks in, and CUPS_SERVERROOT a private client folder,
// so that neither /etc/cups/client.conf nor /etc/cups/lpoptions is read and root's lpoptions
// are written there. LPDEST and PRINTER are unset.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/pty_harness.h"

// How long a capture device takes, in seconds: before it takes a job, after each line it
// delivers, and after it has delivered all.
struct CapturePace {
  double before = 0;
  double line = 0;
  double after = 0;
};

class TestScheduler {
 public:
  struct Options {
    // Clients on the socket authenticate by their peer credentials, the ordinary setting.
    // Without them, a request that needs authentication can only be satisfied with a
    // password.
    bool peerCredentials = true;
    // Finished jobs are kept in the history, the scheduler's default; without it they are
    // gone as soon as they end.
    bool preserveJobHistory = true;
    // At most this many jobs at once, finished ones in the history included (MaxJobs); 0:
    // the scheduler's own limit.
    int maxJobs = 0;
  };

  // What keeps text/plain from a capture queue's device.
  enum class Filter {
    Failing,  // a filter that fails every job
    Missing,  // a filter that is not there
  };

  struct Job {
    int id = 0;
    int state = 0;  // ipp_jstate_t
    std::string name;
  };

  // How a capture queue keeps text/plain jobs unfiltered.
  enum class CaptureKind {
    Raw,          // a queue without a PPD (lpadmin -m raw)
    PassThrough,  // a PPD whose only filter line is "text/plain 0 -"
  };

  TestScheduler();
  explicit TestScheduler(Options options);
  ~TestScheduler();
  TestScheduler(const TestScheduler&) = delete;
  TestScheduler& operator=(const TestScheduler&) = delete;

  // Writes the configuration, starts cupsd and waits until it answers on its socket. Throws
  // std::runtime_error, with the scheduler's log, when it does not come up, and says what
  // to install when cupsd is not there.
  void Start();
  // Stops cupsd and removes its folder.
  void Stop();
  // Stops cupsd in its tracks (SIGSTOP) and lets it go on (SIGCONT): a scheduler that hangs
  // while a client is in the middle of a job.
  void Freeze();
  void Thaw();

  const std::string& Socket() const { return socket_; }
  std::string Home() const { return dir_->Path("home"); }
  std::string ClientRoot() const { return dir_->Path("client"); }
  // The environment for clients of this scheduler.
  EnvironmentChanges Environment() const;
  // The scheduler's error log so far, or its last `last` bytes, for failure messages.
  std::string Log(std::size_t last = std::string::npos) const;

  // Runs a CUPS command-line tool against this scheduler; throws when it fails, with its
  // output in the message.
  RedirectedRun Tool(const std::string& name, const std::vector<std::string>& arguments) const;

  // A queue whose device keeps every job's bytes in CaptureFile(name).
  void AddCaptureQueue(const std::string& name, CaptureKind kind = CaptureKind::PassThrough,
                       CapturePace pace = {});
  // A capture queue whose text goes through `filter`; SetPassThrough puts a queue's text back
  // on the straight way to its device.
  void AddFilteredQueue(const std::string& name, Filter filter);
  void SetPassThrough(const std::string& name);
  std::string CaptureFile(const std::string& name) const;
  // What the device of a capture queue has been given so far.
  std::string Captured(const std::string& name) const;
  // A queue for `deviceUri` with `model`: "raw", "everywhere", or a PPD file's path (ending
  // in ".ppd"). With "everywhere" the scheduler makes the PPD from the printer's answers
  // after lpadmin has returned, and until then the queue is a raw one that sends text as
  // application/octet-stream; this waits until the PPD is in use.
  void AddQueue(const std::string& name, const std::string& deviceUri,
                const std::string& model = "raw", const std::vector<std::string>& extra = {});
  // A queue on a fault:REASON device.
  void AddFaultQueue(const std::string& name, const std::string& reason);
  // A queue whose PPD takes only image/urf: text/plain has no way there.
  void AddUnconvertibleQueue(const std::string& name);

  // Someone else's job, sent with lp to `queue` (the default when empty), ahead of what comes
  // next.
  void JobAhead(const std::string& queue = {}) const;

  // Jobs not yet finished (pending, held, processing, stopped) as lpstat -o lists them, for
  // one queue or all: their ids, separated by spaces; empty when there are none.
  std::string UnfinishedJobs(const std::string& queue = {}) const;
  bool WaitUntilNoJobs(std::chrono::milliseconds limit = DefaultWaitLimit) const;
  // Every job the scheduler knows of, finished ones included while the history keeps them.
  std::vector<Job> Jobs() const;
  // The printer-state-reasons of a queue, as lpstat shows its alerts.
  std::string Alerts(const std::string& queue) const;
  // One attribute of a queue as text (Get-Printer-Attributes); empty when it has none.
  std::string PrinterAttribute(const std::string& queue, const std::string& name) const;

 private:
  void WriteConfiguration();
  std::string PassThroughPpd(const std::string& name, const std::string& filterLine) const;

  Options options_;
  std::unique_ptr<TempDir> dir_;
  std::string socket_;
  std::unique_ptr<Service> cupsd_;
};

// How many whole copies of `sheet` a capture device got; -1 when it got anything else.
int CopiesOf(const std::string& sheet, const std::string& captured);

// True when an IPP request to the scheduler at `socket` is answered within `limit`.
bool SchedulerAnswers(const std::string& socket, std::chrono::milliseconds limit);
