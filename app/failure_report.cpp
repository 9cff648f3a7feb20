#include "app/failure_report.h"

#include <cstdio>

#include "console/backend.h"
#include "printer/printer.h"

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

std::string FailureReportLine(const std::string& message, FailureLocation location) {
  char address[16];
  std::snprintf(address, sizeof address, "%04X:%04X", static_cast<unsigned>(location.unit),
                static_cast<unsigned>(location.offset));
  return message + " in " + "module " + ModuleName + " at address " + address;
}

void StopWithFailure(const std::string& message, FailureLocation location) {
  throw RunStopped{message, location};
}

int ReportFailure(const RunStopped& stop, Backend& backend, Printer* printer, int cursorRow,
                  int cursorColumn) {
  backend.Finish(cursorRow, cursorColumn);
  Plain(backend, LineEnd + FailureReportLine(stop.message, stop.location) + LineEnd);
  if (printer != nullptr) printer->Close();
  if (backend.Interactive()) {
    Plain(backend, std::string(LineEnd) + KeyPrompt);
    backend.SleepUntil(backend.Now() + PauseBeforeKey);
    backend.DiscardTypeahead();
    backend.ReadKeyAfterFinish();
    Plain(backend, LineEnd);
  }
  return FailureExitStatus;
}
