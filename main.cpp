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
    "Builds infantry teams for a science-fiction tabletop war game one step at a\n"
    "time, works out their combat values and cost, and shows, prints and re-edits\n"
    "the team sheet, in a terminal of at least 80 columns by 24 rows.\n"
    "\n"
    "Keys: every question takes one key, never echoed. A letter in parentheses\n"
    "chooses a menu line (upper or lower case), 1-5 the force level; only Y is yes.\n"
    "The run ends when you answer no to \"Do you want to make another team\".\n"
    "\n"
    "TEAMCOST_PRINTER  where sheets are printed: a printer of the print service by\n"
    "                  name (office, office/draft), or a device or file by its path\n"
    "                  (/dev/usb/lp0, ~/sheets.txt; a file is appended to). Unset:\n"
    "                  the print service's default printer, or /dev/lp0 without one.\n"
    "NO_COLOR          set and not empty: monochrome unless C is pressed.\n"
    "\n"
    "Without a terminal, standard input's bytes are the keys and standard output\n"
    "gets a plain-text transcript:  teamcost < keys > sheet.txt\n"
    "\n"
    "Exit status: 0 at the end of the run or of redirected input; 1 after an\n"
    "internal fault, out of memory, or when input or output fails; 2 for a wrong\n"
    "argument; 128+n when ended by signal n. More in the manual: man teamcost\n";

enum class Request { Run, Help, Version, Wrong };

constexpr struct {
  const char* shortName;
  const char* longName;
  Request request;
} Options[] = {
    {"-h", "--help", Request::Help},
    {"-V", "--version", Request::Version},
};

Request RequestOf(int argc, char** argv) {
  if (argc == 1) return Request::Run;
  if (argc > 2) return Request::Wrong;
  for (const auto& option : Options) {
    if (std::strcmp(argv[1], option.shortName) == 0 || std::strcmp(argv[1], option.longName) == 0)
      return option.request;
  }
  return Request::Wrong;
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
  switch (RequestOf(argc, argv)) {
    case Request::Run:
      break;
    case Request::Help:
      std::fputs(Usage, stdout);
      return Answered();
    case Request::Version:
      std::printf("teamcost %s\n", TEAMCOST_VERSION);
      std::printf("print service: %s\n", PrintServiceBuiltIn() ? "yes (CUPS)" : "not built in");
      return Answered();
    case Request::Wrong: {
      const char* wrong = argc == 2 ? argv[1] : argv[2];
      std::fprintf(stderr, "teamcost: unexpected argument '%s'; try 'teamcost --help'\n", wrong);
      return 2;
    }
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
    Printer printer(HostPrinterDevice());
    return RunProgram(*backend, printer, OptionsFromEnvironment());
  } catch (const std::bad_alloc&) {
    EndForLackOfMemory();
  }
}
