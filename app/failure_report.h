// The failure end of the run and the report line it shows.
#pragma once

#include <cstdint>
#include <string>

class Backend;
class Printer;

inline constexpr const char* ModuleName = "TEAMCOST";  // exactly eight characters

// Where a failure happened, shown as XXXX:XXXX after " at address ".
struct FailureLocation {
  std::uint16_t unit = 0;
  std::uint16_t offset = 0;
};

// The unit of a failure on the printer channel; its offset counts the bytes the printer took.
inline constexpr std::uint16_t PrinterChannelUnit = 0x0001;

// A fault of the calling code (an out-of-range console argument): it stops the run.
struct RunStopped {
  std::string message;
  FailureLocation location;
};

// "<message> in module TEAMCOST at address XXXX:XXXX"
std::string FailureReportLine(const std::string& message, FailureLocation location);

// Stops the run with `message`. Never returns: it throws RunStopped, which the driver turns
// into the report on standard output and exit status 1.
[[noreturn]] void StopWithFailure(const std::string& message, FailureLocation location = {});

// The failure report on standard output: the backend is finished first (the screen kept, the
// cursor shown where the console's cursor stands), so the report lands below the last output;
// then the printer is closed and, when a person is at the terminal, one key is awaited.
// Returns the exit status (1).
int ReportFailure(const RunStopped& stop, Backend& backend, Printer* printer, int cursorRow,
                  int cursorColumn);
