// teamcost: builds infantry teams step by step and shows, prints and re-edits their sheets.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "app/driver.h"
#include "printer/device_choice.h"
#include "printer/last_words.h"
#include "printer/roster_file.h"
#include "terminal/host_backend.h"
#include "terminal/output_writer.h"
#include "terminal/signals.h"

#ifndef TEAMCOST_VERSION
#define TEAMCOST_VERSION "unknown"
#endif

namespace {

// Kept to one 80x24 screen; the man page has the rest.
constexpr const char* Usage =
    "Usage: teamcost [-h | --help | -V | --version]\n"
    "\n"
    "Builds infantry teams for a science-fiction tabletop war game step by step,\n"
    "and shows, prints and re-edits their sheets, in a terminal of 80x24 or more.\n"
    "\n"
    "Keys: every question takes one key, never echoed: the letter in parentheses\n"
    "(upper or lower case), 1-5 for the force level; only Y is yes. Ctrl+C is a key\n"
    "like any other. The run ends when you answer no to \"Do you want to make another\n"
    "team\", or at once with Ctrl+\\ or by closing the window.\n"
    "\n"
    "TEAMCOST_PRINTER  where sheets are printed: a print-service printer by name\n"
    "                  (office, office/draft) or a device or file path (~/sheets.txt\n"
    "                  is appended to); unset: the default printer, or /dev/lp0.\n"
    "TEAMCOST_ROSTER   a file that every finished team's sheet is appended to.\n"
    "NO_COLOR          set and not empty: monochrome unless C is pressed.\n"
    "\n"
    "Without a terminal, standard input's bytes are the keys and standard output\n"
    "gets a plain-text transcript:  teamcost < keys > sheet.txt\n"
    "\n"
    "Exit status: 0 at the end, 1 after an internal fault or when input or output\n"
    "fails, 2 for a wrong argument, 128+n when ended by signal n (131: Ctrl+\\).\n"
    "More in the manual: man teamcost, or man ./teamcost.1 in the source folder.\n";

enum class Request { Run, Help, Version, Wrong };

constexpr struct {
  const char* shortName;
  const char* longName;
  Request request;
} Options[] = {
    {"-h", "--help", Request::Help},
    {"-V", "--version", Request::Version},
};

// At most one option, which "--" may follow; the program takes no other arguments. `wrong` is
// the first argument that is not taken.
Request RequestOf(int argc, char** argv, const char*& wrong) {
  Request request = Request::Run;
  for (int i = 1; i < argc; ++i) {
    wrong = argv[i];
    if (std::strcmp(argv[i], "--") == 0) {
      if (i + 1 == argc) return request;
      wrong = argv[i + 1];
      return Request::Wrong;
    }
    if (request != Request::Run) return Request::Wrong;
    request = Request::Wrong;
    for (const auto& option : Options) {
      if (std::strcmp(argv[i], option.shortName) == 0 || std::strcmp(argv[i], option.longName) == 0)
        request = option.request;
    }
    if (request == Request::Wrong) return request;
  }
  return request;
}

// The answer to --help or --version is out: an output that failed is told as a run's is.
int Answered() {
  if (std::fflush(stdout) != 0) ExitForOutputFailure(errno);
  return 0;
}

// NO_COLOR, set and not empty, asks for no colour unless the user chooses it.
ProgramOptions OptionsFromEnvironment() {
  ProgramOptions options;
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && *noColor != '\0') options.display = DisplayDefault::Monochrome;
  return options;
}

// Out of memory, the run ends as a signal would end it, with a word on standard error. Nothing
// here may allocate.
[[noreturn]] void EndForLackOfMemory() {
  RestoreBeforeEnd();
  constexpr char line[] = "teamcost: out of memory\n";
  const ssize_t ignored = write(STDERR_FILENO, line, sizeof line - 1);
  (void)ignored;
  _exit(1);
}

std::terminate_handler previousTerminate = nullptr;

// The C++ library ends the program this way when even the exception for a failed allocation
// cannot be made (there is then no active exception), and when a bad_alloc leaves a function
// that may not throw. Any other exception here is a fault of the program, told as the library
// tells it.
[[noreturn]] void OnTerminate() {
  if (std::current_exception()) {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      EndForLackOfMemory();
    } catch (...) {
      if (previousTerminate != nullptr) previousTerminate();
      std::abort();
    }
  }
  EndForLackOfMemory();
}

}  // namespace

int main(int argc, char** argv) {
  previousTerminate = std::set_terminate(OnTerminate);
  const char* wrong = nullptr;
  switch (RequestOf(argc, argv, wrong)) {
    case Request::Run:
      break;
    case Request::Help:
      std::fputs(Usage, stdout);
      return Answered();
    case Request::Version:
      std::printf("teamcost %s\n", TEAMCOST_VERSION);
      std::printf("print service: %s\n", PrintServiceBuiltIn() ? "yes (CUPS)" : "not built in");
      return Answered();
    case Request::Wrong:
      std::fprintf(stderr, "teamcost: unexpected argument '%s'; try 'teamcost --help'\n", wrong);
      return 2;
  }
  // A run that is killed gives the printer back as it found it, too.
  SetLastWords(PrinterLastWords);
  // The print helper's status is the program's to collect, even when its parent ignored SIGCHLD.
  std::signal(SIGCHLD, SIG_DFL);
  // The backend is not destroyed on the way to the catch: its end draws, and drawing needs
  // memory.
  std::unique_ptr<Backend> backend;
  try {
    backend = MakeHostBackend();
    // A hangup ends the run even while a printer keeps it waiting.
    WatchTerminalWhilePrinting(isatty(STDIN_FILENO)    ? STDIN_FILENO
                               : isatty(STDOUT_FILENO) ? STDOUT_FILENO
                                                       : -1);
    Printer printer(HostPrinterDevice());
    const std::unique_ptr<Roster> roster = HostRoster();
    return RunProgram(*backend, printer, OptionsFromEnvironment(), roster.get());
  } catch (const std::bad_alloc&) {
    EndForLackOfMemory();
  }
}
