#include "terminal/host_backend.h"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "terminal/output_writer.h"
#include "terminal/terminal_backend.h"
#include "terminal/transcript_backend.h"

namespace {

// A closed descriptor would be handed out by the next open(2), and the printer or a file
// would become the screen or the keyboard. Closed keys or screen end the run; standard error
// closed is nobody's business but the user's, and becomes /dev/null.
void GuardStandardDescriptors() {
  if (fcntl(STDERR_FILENO, F_GETFD) < 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != STDERR_FILENO) {
      dup2(null, STDERR_FILENO);
      close(null);
    }
  }
  if (fcntl(STDIN_FILENO, F_GETFD) < 0) ExitForClosedInput();
  if (fcntl(STDOUT_FILENO, F_GETFD) < 0) ExitForOutputFailure(EBADF);
}

}  // namespace

HostChoice ChooseHost(bool inputIsTerminal, bool outputIsTerminal, const char* term) {
  HostChoice choice;
  choice.keys = inputIsTerminal ? KeySource::Terminal : KeySource::Bytes;
  const bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
  choice.screen = outputIsTerminal && !dumb ? ScreenKind::Terminal : ScreenKind::Transcript;
  return choice;
}

std::unique_ptr<Backend> MakeHostBackend() {
  GuardStandardDescriptors();
  // Only the character type is taken from the environment: it says whether the terminal
  // speaks UTF-8. Numbers and everything else stay as in the C locale.
  std::setlocale(LC_CTYPE, "");
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  const bool inputIsTerminal = isatty(STDIN_FILENO) == 1;
  const bool outputIsTerminal = isatty(STDOUT_FILENO) == 1;
  const char* term = std::getenv("TERM");
  const HostChoice choice = ChooseHost(inputIsTerminal, outputIsTerminal, term);
  const bool keysFromTerminal = choice.keys == KeySource::Terminal;
  const bool interactive = inputIsTerminal && outputIsTerminal;
  if (choice.screen == ScreenKind::Transcript) {
    return MakeTranscriptBackend(keysFromTerminal, utf8, interactive);
  }
  // Frames go out without ever blocking, so that a terminal that stops reading cannot hold
  // up a stop or a kill.
  UseOwnTerminalOutput(STDOUT_FILENO);
  return MakeTerminalBackend(
      {keysFromTerminal, utf8, interactive, FamilyOfTerm(term), ErasesInBackground(term)});
}
