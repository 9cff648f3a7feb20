/*
 * Ends a failed run by finishing the backend, writing the fault's report as plain text and, at an
 * interactive terminal, holding it until a key is pressed.
 */
#include "app/failure_report.h"

#include <string>

#include "console/backend.h"

namespace {

constexpr const char* LineEnd = "\r\n";
constexpr const char* KeyPrompt = "Hit any key to return to system";
// Lets the key that led here be let go before the typed-ahead keys are dropped.
constexpr Nanos PauseBeforeKey = 200'000'000;
constexpr int FailureExitStatus = 1;

void Plain(Backend& backend, const std::string& text) {
  backend.WritePlain(text.data(), text.size());
}

}  // namespace

int ReportFailure(const RunStopped& stop, Backend& backend, int cursorRow, int cursorColumn) {
  backend.Finish(cursorRow, cursorColumn);
  Plain(backend, LineEnd + FailureReportLine(stop.message, stop.location) + LineEnd);
  if (backend.Interactive()) {
    Plain(backend, std::string(LineEnd) + KeyPrompt);
    backend.SleepUntil(backend.Now() + PauseBeforeKey);
    // Without this a key typed before the report appeared would answer the prompt at once.
    backend.DiscardTypeahead();
    backend.ReadKeyAfterFinish();
    Plain(backend, LineEnd);
  }
  return FailureExitStatus;
}
