/*
 * Runs a real ippeveprinter as a child process and talks to it over loopback: IPP requests read
 * its state and jobs, and its web form changes the paper. Start brings up the private bus, then
 * the printer, and leaves in port_ the port that the later requests use, so it has to come before
 * SetPaper, CompletedJobs and Idle. Each request opens and closes its own connection. Connect and
 * HttpGet throw when they fail, while Ask returns null so that its callers can decide.
 */
#include "support/everywhere_printer.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <stdexcept>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The limit holds for the bus and again for each port tried, so five silent printers could take
// 150 seconds after the bus is up.
constexpr std::chrono::milliseconds StartLimit{30000};
// The port is free when chosen but could be taken before ippeveprinter binds it.
constexpr int PortTries = 5;

// Never returns null; the caller owns the connection and must close it.
http_t* Connect(int port) {
  http_t* http =
      httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (!http)
    throw std::runtime_error("cannot reach the test printer on port " + std::to_string(port));
  return http;
}

// The status starts as an error, so a request that could not even be sent ends in the same
// exception as a bad answer.
std::string HttpGet(int port, const std::string& path) {
  http_t* http = Connect(port);
  httpClearFields(http);
  std::string body;
  http_status_t status = HTTP_STATUS_ERROR;
  if (httpGet(http, path.c_str()) == 0) {
    // httpUpdate reports CONTINUE until the response headers are complete; only then can the body
    // be read.
    while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
    }
    char buffer[8192];
    ssize_t n;
    while ((n = httpRead2(http, buffer, sizeof buffer)) > 0)
      body.append(buffer, static_cast<std::size_t>(n));
  }
  // Closed before the status is judged, so the throw below does not leak the connection.
  httpClose(http);
  if (status != HTTP_STATUS_OK) {
    throw std::runtime_error("GET " + path + " on the test printer: HTTP " +
                             std::to_string(status));
  }
  return body;
}

// A request to the printer's one queue, answered with cupsDoRequest; null when none came.
ipp_t* Ask(int port, ipp_op_t operation, const std::vector<const char*>& wanted,
           const char* whichJobs = nullptr) {
  // Connects directly instead of through Connect, because a refused connection is an ordinary
  // result while Start is still polling.
  http_t* http =
      httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
  if (!http) return nullptr;
  ipp_t* request = ippNewRequest(operation);
  const std::string uri = "ipp://localhost:" + std::to_string(port) + "/ipp/print";
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  if (whichJobs) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, whichJobs);
  }
  if (!wanted.empty()) {
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(wanted.size()), nullptr, wanted.data());
  }
  // cupsDoRequest frees the request, so only the response is left to delete, here or by the
  // caller.
  ipp_t* response = cupsDoRequest(http, request, "/ipp/print");
  httpClose(http);
  // The codes up to this one are IPP's successful ones; a higher one is an error, and its response
  // is freed and reported as null.
  if (response && ippGetStatusCode(response) > IPP_STATUS_OK_EVENTS_COMPLETE) {
    ippDelete(response);
    return nullptr;
  }
  return response;
}

// The option of a <select> named `field` that the form shows chosen.
std::string Selected(const std::string& form, const std::string& field) {
  // The closing quote is part of the search, so size1 does not match size10.
  const std::size_t at = form.find("name=\"" + field + "\"");
  if (at == std::string::npos) return {};
  // Cutting at the closing tag keeps a choice made in a later field from being taken for this one.
  const std::string select = form.substr(at, form.find("</select>", at) - at);
  std::smatch m;
  // An option without a value attribute submits its text; the second pattern covers those that
  // carry one.
  if (std::regex_search(select, m, std::regex("<option selected>([^<]*)</option>"))) return m[1];
  if (std::regex_search(select, m, std::regex("<option value=\"([^\"]*)\" selected>"))) return m[1];
  return {};
}

}  // namespace

// The address is left with port 0, which makes the kernel pick a free port that getsockname then
// reads back. The port is free again once the socket closes, so the caller has to be ready to lose
// it to another process.
int UnusedLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(s);
    throw std::runtime_error("bind failed");
  }
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

EverywherePrinter::EverywherePrinter(std::string formats) : formats_(std::move(formats)) {}

// The printer ends before the bus it is connected to. The folder with their logs, socket and spool
// goes last, since dir_ is declared before both services.
EverywherePrinter::~EverywherePrinter() {
  printer_.reset();
  bus_.reset();
}

std::string EverywherePrinter::Uri() const {
  return "ipp://localhost:" + std::to_string(port_) + "/ipp/print";
}

// Before Start there is no folder yet, and the log is empty.
std::string EverywherePrinter::Log() const {
  return dir_ ? ReadFileBytes(dir_->Path("printer.log")) : "";
}

void EverywherePrinter::Start() {
  const std::string printer = FindProgram("ippeveprinter");
  const std::string daemon = FindProgram("dbus-daemon");
  if (printer.empty() || daemon.empty()) {
    throw std::runtime_error(
        "ippeveprinter or dbus-daemon is not installed: the printing tests need the Debian "
        "packages cups-ipp-utils and dbus-daemon (./build.sh test installs them)");
  }
  dir_ = std::make_unique<TempDir>();
  const std::string bus = dir_->Path("bus");
  EnvironmentChanges environment = {{"HOME", dir_->Root()}};
  bus_ = std::make_unique<Service>(daemon,
                                   std::vector<std::string>{"--session", "--nofork", "--nopidfile",
                                                            "--address=unix:path=" + bus},
                                   environment, dir_->Path("bus.log"));
  // The appearance of the socket file is the sign that the bus is up.
  if (!PollUntil([&] { return access(bus.c_str(), F_OK) == 0; }, StartLimit)) {
    throw std::runtime_error("the private D-Bus did not come up: " +
                             ReadFileBytes(dir_->Path("bus.log")));
  }
  // Added only after the bus has been started, so the printer alone gets this variable.
  environment.emplace_back("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + bus);
  const std::string spool = dir_->Path("spool");
  mkdir(spool.c_str(), 0755);

  for (int attempt = 0; attempt < PortTries; ++attempt) {
    port_ = UnusedLoopbackPort();
    printer_ = std::make_unique<Service>(
        printer,
        std::vector<std::string>{"-p", std::to_string(port_), "-r", "off", "-n", "localhost", "-f",
                                 formats_, "-c", "/bin/true", "-d", spool, "teamcost test printer"},
        environment, dir_->Path("printer.log"));
    const bool up = PollUntil(
        [&] {
          // A printer that has died, for instance because its port was taken, ends the wait at
          // once; the Running test after the wait then sends the loop on to another port.
          if (!printer_->Running()) return true;
          ipp_t* answer = Ask(port_, IPP_OP_GET_PRINTER_ATTRIBUTES, {"printer-state"});
          ippDelete(answer);
          return answer != nullptr;
        },
        StartLimit, 50ms);
    if (up && printer_->Running()) return;
    // Stops a printer that runs but never answered before the next one starts on the same spool
    // folder.
    printer_.reset();
  }
  throw std::runtime_error("ippeveprinter did not come up: " + Log());
}

// Reads the form, then sends the fields of the trays back in one query. For trays 0 and 1 it has
// the shape ?size0=..&type0=..&level0=..&size1=..&type1=..&level1=..
void EverywherePrinter::SetPaper(bool loaded) {
  // The media form names each tray's fields sizeN, typeN and levelN.
  const std::string form = HttpGet(port_, "/media");
  std::string query;
  const std::regex levelField("name=\"level([0-9]+)\"");
  for (auto it = std::sregex_iterator(form.begin(), form.end(), levelField);
       it != std::sregex_iterator(); ++it) {
    const std::string tray = (*it)[1];
    // The size and type stay as chosen; the level is the largest offered (the first option)
    // or nothing.
    std::string level = "0";
    if (loaded) {
      // The match begins at the name of the level field, so the cut holds just that field's
      // options.
      const std::size_t at = static_cast<std::size_t>(it->position(0));
      const std::string select = form.substr(at, form.find("</select>", at) - at);
      std::smatch m;
      if (std::regex_search(select, m, std::regex("<option value=\"([0-9]+)\""))) level = m[1];
    }
    query += (query.empty() ? "?" : "&") + ("size" + tray + "=" + Selected(form, "size" + tray)) +
             "&type" + tray + "=" + Selected(form, "type" + tray) + "&level" + tray + "=" + level;
  }
  // Without trays the request would change nothing, and a test would go on with the wrong paper
  // state.
  if (query.empty())
    throw std::runtime_error("the test printer's media form has no trays: " + form);
  // The page that comes back is dropped, but HttpGet still throws unless the status is OK.
  HttpGet(port_, "/media" + query);
}

int EverywherePrinter::CompletedJobs() const {
  ipp_t* answer = Ask(port_, IPP_OP_GET_JOBS, {"job-state"}, "completed");
  if (!answer) throw std::runtime_error("Get-Jobs failed on the test printer");
  int count = 0;
  // In IPP, "completed" also selects canceled and aborted jobs, so each job's own state is
  // compared. The walk crosses the groups of the response, whose separators have no name, hence
  // the null test before strcmp.
  for (ipp_attribute_t* a = ippFirstAttribute(answer); a; a = ippNextAttribute(answer)) {
    if (ippGetName(a) && std::strcmp(ippGetName(a), "job-state") == 0 &&
        ippGetInteger(a, 0) == IPP_JSTATE_COMPLETED)
      ++count;
  }
  ippDelete(answer);
  return count;
}

// No answer counts as not idle, so a caller that polls simply goes on, whereas CompletedJobs
// throws.
bool EverywherePrinter::Idle() const {
  ipp_t* answer = Ask(port_, IPP_OP_GET_PRINTER_ATTRIBUTES, {"printer-state"});
  ipp_attribute_t* state =
      answer ? ippFindAttribute(answer, "printer-state", IPP_TAG_ENUM) : nullptr;
  const bool idle = state && ippGetInteger(state, 0) == IPP_PSTATE_IDLE;
  ippDelete(answer);
  return idle;
}
