// How the run stops for a fault of the calling code, and the form of the line that reports
// a failure: "<message> in module TEAMCOST at address XXXX:XXXX".
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char* ModuleName = "TEAMCOST";  // exactly eight characters

// Where a failure happened, shown as XXXX:XXXX after " at address ".
struct FailureLocation {
  std::uint16_t unit = 0;
  std::uint16_t offset = 0;
};

// A fault of the calling code (an out-of-range console argument): it stops the run.
struct RunStopped {
  std::string message;
  FailureLocation location;
};

std::string FailureReportLine(const std::string& message, FailureLocation location);

// Stops the run with `message`. Never returns: it throws RunStopped, which the driver turns
// into the failure report.
[[noreturn]] void StopWithFailure(const std::string& message, FailureLocation location = {});
