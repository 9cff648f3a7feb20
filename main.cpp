// teamcost: builds infantry teams step by step and shows, prints and re-edits their sheets.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/driver.h"
#include "printer/device_choice.h"
#include "printer/last_words.h"
#include "terminal/host_backend.h"
#include "terminal/signals.h"

#ifndef TEAMCOST_VERSION
#define TEAMCOST_VERSION "unknown"
#endif

namespace {

constexpr const char* Usage =
    "Usage: teamcost [--help | --version]\n"
    "\n"
    "Builds infantry teams for a science-fiction tabletop war game one step at a time:\n"
    "force level, armor, shields, special weapons, troop type and movement mode. It\n"
    "works out OB, DB, hit points, the total cost and the AMVP, shows the team sheet,\n"
    "lets you change any group of steps, prints the sheet and starts further teams.\n"
    "\n"
    "Keys: every question takes one key and nothing is echoed. Letters in parentheses\n"
    "on a menu are its keys (upper or lower case); digits 1-5 choose the force level;\n"
    "at a yes/no question only Y is yes. N leaves the special-weapons menu and the\n"
    "change menu. Ctrl+C is an ordinary key; the run ends when you answer no to\n"
    "\"Do you want to make another team\".\n"
    "\n"
    "Printing: by default the sheet goes to the print service's default printer (as\n"
    "lp chooses it: LPDEST, PRINTER, lpoptions, the server's default), or to /dev/lp0\n"
    "when there is no print service. TEAMCOST_PRINTER chooses another: a printer of the\n"
    "print service by name (office, or office/draft for an instance), or a device or\n"
    "file by its path (/dev/usb/lp0, ./sheets.txt, ~/sheets.txt). A file is appended\n"
    "to, never truncated. A printer that fails is reported and the question is asked\n"
    "again; the team is kept.\n"
    "\n"
    "When standard output is not a terminal, teamcost writes a plain-text transcript:\n"
    "each screen as 25 lines followed by a form-feed line. When standard input is not a\n"
    "terminal, its bytes are the keys and its end ends the run:\n"
    "    teamcost < keys > sheet.txt\n"
    "\n"
    "The terminal must be at least 80 columns by 25 rows; a UTF-8 locale shows the\n"
    "block characters of the title bars.\n"
    "\n"
    "Exit status: 0 at the normal end and at the end of redirected input; 1 after an\n"
    "internal fault or when the output cannot be written; 2 for a wrong argument;\n"
    "128+n when ended by signal n.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (std::strcmp(argv[1], "--help") == 0 && argc == 2) {
      std::fputs(Usage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (std::strcmp(argv[1], "--version") == 0 && argc == 2) {
      std::printf("teamcost %s\n", TEAMCOST_VERSION);
      std::printf("print service: %s\n", PrintServiceBuiltIn() ? "yes (CUPS)" : "not built in");
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const char* wrong = argc == 2 ? argv[1] : argv[2];
    std::fprintf(stderr, "teamcost: unexpected argument '%s'; try 'teamcost --help'\n", wrong);
    return 2;
  }
  // A run that is killed gives the printer back as it found it, too.
  SetLastWords(PrinterLastWords);
  // The print helper's status is the program's to collect, even when its parent ignored SIGCHLD.
  std::signal(SIGCHLD, SIG_DFL);
  std::unique_ptr<Backend> backend = MakeHostBackend();
  Printer printer(HostPrinterDevice());
  return RunProgram(*backend, printer);
}
