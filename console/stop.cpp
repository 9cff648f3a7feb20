/*
 * Formats the failure line and throws the exception that ends a run. The throw carries message and
 * location unformatted, for its catcher to report.
 */
#include "console/stop.h"

namespace {

// Four upper-case hexadecimal digits.
void AppendHex(std::string& out, std::uint16_t value) {
  constexpr const char* Digits = "0123456789ABCDEF";
  // Highest digit first, leading zeros kept: 0x2A gives "002A".
  for (int shift = 12; shift >= 0; shift -= 4) out += Digits[(value >> shift) & 0xF];
}

}  // namespace

std::string FailureReportLine(const std::string& message, FailureLocation location) {
  std::string line = message + " in " + "module " + ModuleName + " at address ";
  AppendHex(line, location.unit);
  line += ':';
  AppendHex(line, location.offset);
  return line;
}

void StopWithFailure(const std::string& message, FailureLocation location) {
  throw RunStopped{message, location};
}
