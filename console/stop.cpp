/*
 * Formats failure lines, and throws the exception that carries message and location.
 */
#include "console/stop.h"

#include <cstdio>

std::string FailureReportLine(const std::string& message, FailureLocation location) {
  char address[16];
  // Both values are 16-bit, so ten bytes suffice: 0x1A and 0x2B give 001A:002B.
  std::snprintf(address, sizeof address, "%04X:%04X", static_cast<unsigned>(location.unit),
                static_cast<unsigned>(location.offset));
  return message + " in " + "module " + ModuleName + " at address " + address;
}

void StopWithFailure(const std::string& message, FailureLocation location) {
  throw RunStopped{message, location};
}
