#include "printer/device_choice.h"

#include <cstdlib>

#include "printer/line_printer.h"

namespace {

constexpr const char* DefaultPrinterPath = "/dev/lp0";

}  // namespace

std::unique_ptr<PrinterDevice> HostPrinterDevice() {
  const char* named = std::getenv("TEAMCOST_PRINTER");
  if (named == nullptr || *named == '\0')
    return std::make_unique<LinePrinterDevice>(DefaultPrinterPath, false);
  // A path named by the user may be created as a file when absent; the device judges where.
  return std::make_unique<LinePrinterDevice>(named, true);
}
