/*
 * Runs a private CUPS scheduler for tests and lets them see what it prints. Start makes a
 * temporary folder, writes the configuration into it, launches cupsd and waits for an IPP answer;
 * the queues, tools and queries need that folder and socket, so it comes first, and Stop gives
 * both up. Queues are made with lpadmin and lead to shell-script devices that store a job's bytes
 * in the folder or report a fault. Tests then compare the stored bytes, or ask about jobs and
 * printers through lpstat or IPP. Client programs run with Environment(), which points them at
 * this scheduler.
 */
#include "support/test_scheduler.h"

#include <cups/cups.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The scheduler's first start makes its state and cache folders: give it time on a busy
// machine.
constexpr std::chrono::milliseconds StartLimit{30000};
constexpr std::chrono::milliseconds ToolLimit{60000};

// The capture device. With no filter in front of it the scheduler hands it the spool file
// (argv[6]) and leaves the copies to it.
constexpr const char* CaptureBackend = R"(#!/bin/sh
# Test device: appends each job's bytes, unchanged, to the file its device URI names
# (capture:PATH), at the pace the URI may ask for: capture:PATH?before=S&line=S&after=S waits
# S seconds before it takes the job, after each line it delivers, after it has delivered all.
if [ $# -eq 0 ]; then
  echo 'direct capture "Unknown" "teamcost test capture device"'
  exit 0
fi
target="${DEVICE_URI#capture:}"
out="${target%%\?*}"
before=0 line=0 after=0
case "$target" in
  *\?*)
    IFS='&'
    for pair in ${target#*\?}; do
      case "$pair" in
        before=*) before="${pair#before=}" ;;
        line=*) line="${pair#line=}" ;;
        after=*) after="${pair#after=}" ;;
      esac
    done
    unset IFS
    ;;
esac
deliver() {
  if [ "$line" = 0 ]; then
    cat >> "$out" || exit 1
    return
  fi
  while IFS= read -r text; do
    printf '%s\n' "$text" >> "$out" || exit 1
    sleep "$line"
  done
  [ -z "$text" ] || printf '%s' "$text" >> "$out" || exit 1
}
sleep "$before"
if [ $# -ge 6 ]; then
  copies="$4"
  [ "$copies" -ge 1 ] 2>/dev/null || copies=1
  while [ "$copies" -gt 0 ]; do
    deliver < "$6"
    copies=$((copies - 1))
  done
else
  deliver
fi
echo "$5" > "$out.options"
sleep "$after"
exit 0
)";

// A filter that fails every job it is given.
constexpr const char* FailingFilter = R"(#!/bin/sh
echo "ERROR: teamcost test filter: this job cannot be converted" >&2
exit 1
)";

// The scheduler's own set of conversions, whatever filters the machine has: text to PDF for
// a driverless printer, and nothing else, so that a printer that takes neither text nor PDF
// gets no text. The filters named here are the only ones in its filter folder.
constexpr const char* Conversions =
    "text/plain application/pdf 32 texttopdf\n"
    "application/pdf application/vnd.cups-pdf 66 pdftopdf\n";
// The programs that Conversions names. A conversion added there needs its filter here too, or the
// scheduler will not find it in its filter folder.
constexpr const char* SystemFilters[] = {"texttopdf", "pdftopdf"};
constexpr const char* FailingFilterName = "teamcost-failing";
// WriteConfiguration puts nothing of this name into the filter folder, so a queue that uses it has
// a filter that does not exist.
constexpr const char* MissingFilterName = "teamcost-missing";

// Run without arguments it describes itself, as CUPS expects of a backend. The exec turns the
// shell itself into the sleep, so the signal that cancels the job ends the wait too and leaves no
// sleep behind.
constexpr const char* FaultBackend = R"(#!/bin/sh
# Test device: fault:REASON reports REASON as printer-state-reasons and holds the job (for a
# minute at most) until it is cancelled; fault:exit-N ends at once with backend status N.
if [ $# -eq 0 ]; then
  echo 'direct fault "Unknown" "teamcost test fault device"'
  exit 0
fi
what="${DEVICE_URI#fault:}"
case "$what" in
  exit-*) exit "${what#exit-}" ;;
esac
echo "STATE: +$what" >&2
echo "INFO: holding the job: $what" >&2
exec sleep 60
)";

// A text printer that takes text/plain as it is, unless `filterLine` says otherwise.
constexpr const char* PpdHead =
    "*PPD-Adobe: \"4.3\"\n"
    "*FormatVersion: \"4.3\"\n"
    "*FileVersion: \"1.0\"\n"
    "*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n"
    "*PCFileName: \"TCTEXT.PPD\"\n"
    "*Manufacturer: \"teamcost\"\n"
    "*Product: \"(teamcost test printer)\"\n"
    "*ModelName: \"teamcost test printer\"\n"
    "*ShortNickName: \"teamcost test printer\"\n"
    "*NickName: \"teamcost test printer\"\n"
    "*PSVersion: \"(3010.000) 0\"\n"
    "*LanguageLevel: \"3\"\n"
    "*ColorDevice: False\n"
    "*DefaultColorSpace: Gray\n"
    "*FileSystem: False\n"
    "*Throughput: \"1\"\n"
    "*LandscapeOrientation: Plus90\n"
    "*TTRasterizer: Type42\n";
constexpr const char* PpdPaper =
    "*OpenUI *PageSize/Media Size: PickOne\n"
    "*OrderDependency: 10 AnySetup *PageSize\n"
    "*DefaultPageSize: A4\n"
    "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
    "*CloseUI: *PageSize\n"
    "*OpenUI *PageRegion/Media Size: PickOne\n"
    "*OrderDependency: 10 AnySetup *PageRegion\n"
    "*DefaultPageRegion: A4\n"
    "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
    "*CloseUI: *PageRegion\n"
    "*DefaultImageableArea: A4\n"
    "*ImageableArea A4/A4: \"0 0 595 842\"\n"
    "*DefaultPaperDimension: A4\n"
    "*PaperDimension A4/A4: \"595 842\"\n";
// The fields are the type accepted, the cost and the program; "-" stands for no program, so text
// reaches the device unchanged.
constexpr const char* PassThroughFilter = "*cupsFilter: \"text/plain 0 -\"";
// Conversions has no step that leads from text to image/urf, so a text job for such a queue cannot
// be converted.
constexpr const char* ImagesOnlyFilter = "*cupsFilter2: \"image/urf image/urf 0 -\"";

// The variables that would lead a client to another scheduler or printer.
constexpr const char* ClientVariables[] = {"CUPS_SERVER",     "CUPS_SERVERROOT", "CUPS_STATEDIR",
                                           "CUPS_ENCRYPTION", "CUPS_USER",       "LPDEST",
                                           "PRINTER"};

std::string Decimal(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Takes off line ends only. A program's answer such as "/usr/lib/cups" ends in one, which would
// otherwise land in the middle of the paths built from it.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Where the system keeps CUPS's programs and data, as cups-config tells it.
std::string CupsConfig(const char* option, const char* fallback) {
  const std::string tool = FindProgram("cups-config");
  // The fallback serves for a missing tool, a failed run and an empty answer alike, so callers get
  // a path in any case.
  if (tool.empty()) return fallback;
  RedirectOptions options;
  options.arguments = {option};
  const RedirectedRun run = RunRedirected(tool, options);
  const std::string answer = Trimmed(run.output);
  return run.status == 0 && !answer.empty() ? answer : fallback;
}

std::string NeededProgram(const std::string& name, const char* package) {
  const std::string path = FindProgram(name);
  if (path.empty()) {
    throw std::runtime_error(name +
                             " is not installed: the printing tests need the Debian package " +
                             package + " (./build.sh test installs it)");
  }
  return path;
}

void MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  // The umask may have taken bits from the mode given to mkdir, so it is set again; this also
  // covers a folder that was already there.
  chmod(path.c_str(), 0755);
}

// Links every entry of `from` into `to`, but `except`.
void LinkEntries(const std::string& from, const std::string& to, const std::string& except = {}) {
  DIR* entries = opendir(from.c_str());
  if (!entries) return;
  while (dirent* entry = readdir(entries)) {
    // The dot test passes over "." and ".." along with hidden entries. An empty `except` matches
    // nothing, since no entry has an empty name.
    if (entry->d_name[0] == '.' || entry->d_name == except) continue;
    const std::string target = from + "/" + entry->d_name;
    symlink(target.c_str(), (to + "/" + entry->d_name).c_str());
  }
  closedir(entries);
}

// CUPS calls this when a wait on the connection has timed out: 1 makes it wait again, 0 makes it
// give up.
int KeepWaitingUntil(http_t*, void* until) {
  return Clock::now() < *static_cast<const Clock::time_point*>(until) ? 1 : 0;
}

}  // namespace

// Sends a real request, because a connection alone proves little: the kernel queues connections on
// a listening socket even while its process is stopped. The content of the response does not
// matter, so an IPP error, such as for a scheduler without a default printer, counts as an answer.
bool SchedulerAnswers(const std::string& socket, std::chrono::milliseconds limit) {
  Clock::time_point until = Clock::now() + limit;
  http_t* http = httpConnect2(socket.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1,
                              static_cast<int>(limit.count()), nullptr);
  if (!http) return false;
  // Waits in steps of 50 ms with a look at the deadline after each, so a silent scheduler holds
  // the caller only slightly beyond it. The callback keeps a pointer to `until`, which must live
  // until the connection is closed.
  httpSetTimeout(http, 0.05, KeepWaitingUntil, &until);
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
  bool answered = false;
  if (cupsSendRequest(http, request, "/", ippLength(request)) == HTTP_STATUS_CONTINUE) {
    if (ipp_t* response = cupsGetResponse(http, "/")) {
      answered = true;
      ippDelete(response);
    }
  }
  // cupsSendRequest leaves the request to the caller, unlike cupsDoRequest, which frees it.
  ippDelete(request);
  httpClose(http);
  return answered;
}

TestScheduler::TestScheduler() : TestScheduler(Options{}) {}

TestScheduler::TestScheduler(Options options) : options_(options) {}

TestScheduler::~TestScheduler() {
  Stop();
}

std::string TestScheduler::PassThroughPpd(const std::string& name,
                                          const std::string& filterLine) const {
  const std::string path = dir_->Path("ppd-sources/" + name + ".ppd");
  WriteFileBytes(path, std::string(PpdHead) + filterLine + "\n" + PpdPaper);
  return path;
}

// Needs dir_ and socket_ to be set. The folders come first, as the links and files below go into
// them, and the list names a parent before its children because mkdir makes one level at a time.
void TestScheduler::WriteConfiguration() {
  const std::string serverBin = CupsConfig("--serverbin", "/usr/lib/cups");
  const std::string dataDir = CupsConfig("--datadir", "/usr/share/cups");
  for (const char* folder :
       {"conf", "conf/ppd", "conf/ssl", "spool", "spool/tmp", "cache", "state", "log", "bin",
        "bin/backend", "bin/filter", "data", "data/mime", "home", "client", "ppd-sources"}) {
    MakeFolder(dir_->Path(folder));
  }

  // ServerBin: the system's helpers, a filter folder of its own with the few filters its
  // conversions name, and a backends folder of its own with the system's backends beside
  // the test devices.
  for (const char* folder : {"daemon", "notifier", "driver", "cgi-bin", "monitor"}) {
    const std::string target = serverBin + "/" + folder;
    // Helpers the system does not have are passed over, so that no link leads nowhere.
    if (access(target.c_str(), F_OK) == 0)
      symlink(target.c_str(), dir_->Path(std::string("bin/") + folder).c_str());
  }
  LinkEntries(serverBin + "/backend", dir_->Path("bin/backend"));
  for (const char* filter : SystemFilters) {
    const std::string target = serverBin + "/filter/" + filter;
    if (access(target.c_str(), X_OK) == 0)
      symlink(target.c_str(), dir_->Path(std::string("bin/filter/") + filter).c_str());
  }
  WriteFileBytes(dir_->Path("bin/filter/") + FailingFilterName, FailingFilter, 0755);
  // DataDir: the system's data, with the types of its mime folder and its own conversions.
  LinkEntries(dataDir, dir_->Path("data"), "mime");
  // From the system's mime folder only the types are linked. Its conversion files stay out, which
  // leaves Conversions as the one set in this folder.
  const std::string types = dataDir + "/mime/mime.types";
  symlink(types.c_str(), dir_->Path("data/mime/mime.types").c_str());
  WriteFileBytes(dir_->Path("data/mime/teamcost.convs"), Conversions);
  // Mode 0700: the scheduler runs such a backend as root when it runs as root itself, else as
  // the user; either may write to the test's folder.
  WriteFileBytes(dir_->Path("bin/backend/capture"), CaptureBackend, 0700);
  WriteFileBytes(dir_->Path("bin/backend/fault"), FaultBackend, 0700);

  std::ostringstream files;
  // The paths lie in the test's folder, so that the scheduler keeps its state, spool and logs
  // apart from the system's, and they go when the folder is removed.
  files << "ServerRoot " << dir_->Path("conf") << "\n"
        << "StateDir " << dir_->Path("state") << "\n"
        << "CacheDir " << dir_->Path("cache") << "\n"
        << "RequestRoot " << dir_->Path("spool") << "\n"
        << "TempDir " << dir_->Path("spool/tmp") << "\n"
        << "ServerBin " << dir_->Path("bin") << "\n"
        << "DataDir " << dir_->Path("data") << "\n"
        << "AccessLog " << dir_->Path("log/access_log") << "\n"
        << "ErrorLog " << dir_->Path("log/error_log") << "\n"
        << "PageLog " << dir_->Path("log/page_log") << "\n"
        << "Printcap " << dir_->Path("state/printcap") << "\n"
        << "FileDevice No\n"
        << "CreateSelfSignedCerts No\n"
        << "PeerCred " << (options_.peerCredentials ? "On" : "Off") << "\n";
  WriteFileBytes(dir_->Path("conf/cups-files.conf"), files.str());

  std::ostringstream conf;
  // The debug level gives Log() its detail, and a MaxLogSize of 0 turns log rotation off, so one
  // file holds the whole run. MaxJobs is written only when positive, which otherwise leaves the
  // scheduler's own default. The second policy takes effect for a queue that names it, for
  // instance through the printer-op-policy option in AddQueue's extra arguments.
  conf << "Listen " << socket_ << "\n"
       << "LogLevel debug\n"
       << "MaxLogSize 0\n"
       << "Browsing No\n"
       << "BrowseLocalProtocols none\n"
       << "WebInterface No\n"
       << "PreserveJobHistory " << (options_.preserveJobHistory ? "Yes" : "No") << "\n"
       << (options_.maxJobs > 0 ? "MaxJobs " + std::to_string(options_.maxJobs) + "\n" : "")
       << "DefaultAuthType Basic\n"
       // Only local clients reach the socket; <Location /> is what lets the scheduler accept
       // their peer credentials.
       << "<Location />\n  Order allow,deny\n</Location>\n"
       << "<Policy default>\n"
       << "  JobPrivateAccess default\n  JobPrivateValues default\n"
       << "  SubscriptionPrivateAccess default\n  SubscriptionPrivateValues default\n"
       << "  <Limit All>\n    Order deny,allow\n  </Limit>\n"
       << "</Policy>\n"
       // For queues whose users must authenticate before they print.
       << "<Policy authenticated>\n"
       << "  JobPrivateAccess default\n  JobPrivateValues default\n"
       << "  SubscriptionPrivateAccess default\n  SubscriptionPrivateValues default\n"
       << "  <Limit Create-Job Print-Job Print-URI Validate-Job Send-Document Send-URI>\n"
       << "    AuthType Basic\n    Require valid-user\n    Order deny,allow\n"
       << "  </Limit>\n"
       << "  <Limit All>\n    Order deny,allow\n  </Limit>\n"
       << "</Policy>\n";
  WriteFileBytes(dir_->Path("conf/cupsd.conf"), conf.str());
}

void TestScheduler::Start() {
  if (dir_) throw std::runtime_error("the test scheduler is already started");
  // Looked up before dir_ is set, so that a missing program leaves the object not started.
  const std::string cupsd = NeededProgram("cupsd", "cups-daemon");
  dir_ = std::make_unique<TempDir>();
  socket_ = dir_->Path("cups.sock");
  WriteConfiguration();

  EnvironmentChanges environment;
  for (const char* name : ClientVariables) environment.emplace_back(name, std::nullopt);
  // With -f cupsd stays in the foreground, so the process started here is the scheduler itself,
  // the one that Freeze and Thaw signal.
  cupsd_ =
      std::make_unique<Service>(cupsd,
                                std::vector<std::string>{"-f", "-c", dir_->Path("conf/cupsd.conf"),
                                                         "-s", dir_->Path("conf/cups-files.conf")},
                                environment, dir_->Path("log/cupsd.out"));
  const bool up = PollUntil(
      [this] { return cupsd_->Running() && SchedulerAnswers(socket_, 1000ms); }, StartLimit, 50ms);
  if (!up) {
    // Put together before Stop, which removes the folder with both logs.
    const std::string what = "the test scheduler did not answer; cupsd said:\n" +
                             ReadFileBytes(dir_->Path("log/cupsd.out")) + "\nerror_log:\n" + Log();
    Stop();
    throw std::runtime_error(what);
  }
}

void TestScheduler::Stop() {
  // The scheduler goes before the folder it works in. With both pointers empty a second call does
  // nothing, and Start may run again with a new folder.
  cupsd_.reset();
  dir_.reset();
}

// SIGSTOP cannot be caught, so the scheduler halts wherever it is. Clients can still connect, as
// the kernel queues them, but get no answer until Thaw. Only cupsd is signalled here, so a backend
// that is already running may go on.
void TestScheduler::Freeze() {
  if (cupsd_) cupsd_->Signal(SIGSTOP);
}

void TestScheduler::Thaw() {
  if (cupsd_) cupsd_->Signal(SIGCONT);
}

EnvironmentChanges TestScheduler::Environment() const {
  EnvironmentChanges environment;
  for (const char* name : ClientVariables) environment.emplace_back(name, std::nullopt);
  // CUPS_SERVER and CUPS_SERVERROOT are already in the list as cleared, so this counts on the
  // changes being applied in order. HOME moves too, because CUPS clients read a user's saved
  // printer options from there.
  environment.emplace_back("CUPS_SERVER", socket_);
  environment.emplace_back("CUPS_SERVERROOT", ClientRoot());
  environment.emplace_back("HOME", Home());
  return environment;
}

std::string TestScheduler::Log(std::size_t last) const {
  const std::string log = dir_ ? ReadFileBytes(dir_->Path("log/error_log")) : "";
  // For a log of 10000 bytes and a `last` of 4000, the text from byte 6000 on is returned; a
  // shorter log comes back whole.
  return log.size() > last ? log.substr(log.size() - last) : log;
}

RedirectedRun TestScheduler::Tool(const std::string& name,
                                  const std::vector<std::string>& arguments) const {
  RedirectOptions options;
  options.arguments = arguments;
  options.environment = Environment();
  options.limit = ToolLimit;
  const RedirectedRun run = RunRedirected(NeededProgram(name, "cups-client"), options);
  // A failure becomes an exception with the command line and both outputs, so callers may use the
  // result without a look at the status.
  if (run.status != 0) {
    std::string command = name;
    for (const std::string& a : arguments) command += " " + a;
    throw std::runtime_error(command + " failed with status " + std::to_string(run.status) + ": " +
                             run.output + run.errors);
  }
  return run;
}

void TestScheduler::AddCaptureQueue(const std::string& name, CaptureKind kind, CapturePace pace) {
  std::string uri = "capture:" + CaptureFile(name);
  std::string query;
  const std::pair<const char*, double> paces[] = {
      {"before", pace.before}, {"line", pace.line}, {"after", pace.after}};
  for (const auto& [what, seconds] : paces) {
    if (seconds > 0)
      query += (query.empty() ? "?" : "&") + std::string(what) + "=" + Decimal(seconds);
  }
  // "raw" is a model name that gives the queue no PPD, and so no filters; the other kind gets a
  // PPD that names text/plain as accepted unchanged.
  AddQueue(name, uri + query,
           kind == CaptureKind::Raw ? "raw" : PassThroughPpd(name, PassThroughFilter));
}

void TestScheduler::AddFilteredQueue(const std::string& name, Filter filter) {
  const std::string program = filter == Filter::Failing ? FailingFilterName : MissingFilterName;
  AddQueue(name, "capture:" + CaptureFile(name),
           PassThroughPpd(name, "*cupsFilter: \"text/plain 0 " + program + "\""));
}

// lpadmin changes a queue that already exists, so the device and the waiting jobs stay and only
// the PPD is replaced. This turns a queue from AddFilteredQueue into one that prints.
void TestScheduler::SetPassThrough(const std::string& name) {
  Tool("lpadmin", {"-p", name, "-P", PassThroughPpd(name, PassThroughFilter)});
}

// The same path goes into the device URI, which is how the backend and Captured meet on one file.
// The backend appends, so the file grows with each job and copy.
std::string TestScheduler::CaptureFile(const std::string& name) const {
  return dir_->Path(name + ".captured");
}

std::string TestScheduler::Captured(const std::string& name) const {
  return ReadFileBytes(CaptureFile(name));
}

void TestScheduler::AddQueue(const std::string& name, const std::string& deviceUri,
                             const std::string& model, const std::vector<std::string>& extra) {
  const bool ppd = model.size() > 4 && model.compare(model.size() - 4, 4, ".ppd") == 0;
  // -P takes a PPD file and -m a model name such as raw or everywhere. The place of -E matters:
  // after -p it enables the queue and lets it accept jobs, while before it would ask for
  // encryption.
  std::vector<std::string> arguments = {"-p", name, "-E", "-v", deviceUri, ppd ? "-P" : "-m",
                                        model};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  Tool("lpadmin", arguments);
  // For "everywhere" the scheduler makes the PPD after lpadmin has returned, and until then the
  // queue counts as a raw one. A job sent too early would go out unconverted, hence the wait for
  // another make and model and a printer that is not stopped.
  if (model != "everywhere") return;
  const bool ready = PollUntil(
      [&] {
        const std::string make = PrinterAttribute(name, "printer-make-and-model");
        return !make.empty() && make != "Local Raw Printer" &&
               PrinterAttribute(name, "printer-state") != "stopped";
      },
      StartLimit, 50ms);
  if (!ready) {
    throw std::runtime_error("the scheduler made no PPD for " + name +
                             "; printer-make-and-model is \"" +
                             PrinterAttribute(name, "printer-make-and-model") + "\"");
  }
}

// A reason such as media-empty becomes the URI fault:media-empty and holds the job, while exit-4
// makes the backend end at once with status 4.
void TestScheduler::AddFaultQueue(const std::string& name, const std::string& reason) {
  AddQueue(name, "fault:" + reason, PassThroughPpd(name, PassThroughFilter));
}

void TestScheduler::AddUnconvertibleQueue(const std::string& name) {
  AddQueue(name, "capture:" + CaptureFile(name), PassThroughPpd(name, ImagesOnlyFilter));
}

// Gives an empty string when the scheduler cannot be reached, sends no response or does not name
// the attribute, so callers that poll can simply ask again.
std::string TestScheduler::PrinterAttribute(const std::string& queue,
                                            const std::string& name) const {
  http_t* http =
      httpConnect2(socket_.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (!http) return {};
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  const std::string uri = "ipp://localhost/printers/" + queue;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               name.c_str());
  // cupsDoRequest frees the request, so only the response is left to delete. That response does
  // not depend on the connection, which may be closed before it is read.
  ipp_t* response = cupsDoRequest(http, request, ("/printers/" + queue).c_str());
  httpClose(http);
  std::string value;
  if (ipp_attribute_t* attribute =
          response ? ippFindAttribute(response, name.c_str(), IPP_TAG_ZERO) : nullptr) {
    char text[4096];
    // Enumerated values come out as their keywords, so printer-state reads "stopped" and not 5;
    // the comparison in AddQueue relies on it.
    ippAttributeString(attribute, text, sizeof text);
    value = text;
  }
  ippDelete(response);
  return value;
}

// lp gets no file name and so prints its standard input. An empty queue name leaves the choice to
// the default printer. The status is not looked at, unlike in Tool.
void TestScheduler::JobAhead(const std::string& queue) const {
  RedirectOptions options;
  options.input = "a job ahead\n";
  if (!queue.empty()) options.arguments = {"-d", queue};
  options.environment = Environment();
  options.limit = ToolLimit;
  RunRedirected(NeededProgram("lp", "cups-client"), options);
}

std::string TestScheduler::UnfinishedJobs(const std::string& queue) const {
  std::vector<std::string> arguments = {"-o"};
  if (!queue.empty()) arguments.push_back(queue);
  std::string jobs;
  std::istringstream lines(Tool("lpstat", arguments).output);
  std::string line;
  while (std::getline(lines, line)) {
    // Lines that begin with a blank carry details of the job above them. From a job's own line
    // only the first word is kept, so lines for office-12 and office-13 give "office-12
    // office-13".
    if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
    jobs += (jobs.empty() ? "" : " ") + line.substr(0, line.find(' '));
  }
  return jobs;
}

// Steps through the captured bytes one sheet at a time: for a 3-byte sheet, 6 matching bytes give
// 2 and no bytes give 0, but 5 bytes give -1, as the last piece is too short to be equal. An empty
// sheet is turned away first, because the loop would not move forward.
int CopiesOf(const std::string& sheet, const std::string& captured) {
  if (sheet.empty()) return -1;
  int copies = 0;
  for (std::size_t at = 0; at < captured.size(); at += sheet.size(), ++copies) {
    if (captured.compare(at, sheet.size(), sheet) != 0) return -1;
  }
  return copies;
}

bool TestScheduler::WaitUntilNoJobs(std::chrono::milliseconds limit) const {
  // Asks about every queue, since no name is passed, and runs lpstat anew for each look, 100 ms
  // apart.
  return PollUntil([this] { return UnfinishedJobs().empty(); }, limit, 100ms);
}

std::vector<TestScheduler::Job> TestScheduler::Jobs() const {
  std::vector<Job> jobs;
  http_t* http =
      httpConnect2(socket_.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (!http) return jobs;
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  // Without this the scheduler would list only jobs that are not yet completed.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  const char* wanted[] = {"job-id", "job-state", "job-name"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                wanted);
  ipp_t* response = cupsDoRequest(http, request, "/");
  httpClose(http);
  // One group of job attributes for each job, the groups parted by separators.
  bool newGroup = true;
  // Attributes come as one flat list, so a job begins at the first job attribute after anything
  // else. A separator, 7 as job-id, 9 as job-state, a separator and 8 as job-id make two jobs. The
  // entry is added before the fields are filled in, so back() always has the current job.
  for (ipp_attribute_t* a = response ? ippFirstAttribute(response) : nullptr; a;
       a = ippNextAttribute(response)) {
    const char* name = ippGetName(a);
    if (!name || ippGetGroupTag(a) != IPP_TAG_JOB) {
      newGroup = true;
      continue;
    }
    if (newGroup) jobs.emplace_back();
    newGroup = false;
    if (std::strcmp(name, "job-id") == 0) jobs.back().id = ippGetInteger(a, 0);
    // Kept as the IPP number, such as 9 for a completed job.
    if (std::strcmp(name, "job-state") == 0) jobs.back().state = ippGetInteger(a, 0);
    if (std::strcmp(name, "job-name") == 0) jobs.back().name = ippGetString(a, 0, nullptr);
  }
  ippDelete(response);
  return jobs;
}

std::string TestScheduler::Alerts(const std::string& queue) const {
  std::istringstream lines(Tool("lpstat", {"-l", "-p", queue}).output);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t at = line.find("Alerts:");
    // The 8 characters are "Alerts:" and the blank after it, so "Alerts: media-empty" gives
    // "media-empty". Without such a line the result is empty.
    if (at != std::string::npos) return line.substr(at + 8);
  }
  return {};
}
