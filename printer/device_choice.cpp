#include "printer/device_choice.h"

#include <cstdlib>
#include <string>

#include "printer/line_printer.h"

namespace {

constexpr const char* DefaultPrinterPath = "/dev/lp0";

}  // namespace

std::unique_ptr<PrinterDevice> HostPrinterDevice() {
  const char* named = std::getenv("TEAMCOST_PRINTER");
  if (named == nullptr || *named == '\0')
    return std::make_unique<LinePrinterDevice>(DefaultPrinterPath, false);
  // A file named by the user is created when absent; a device node that is absent is a
  // printer that is not there.
  std::string path = named;
  const bool isDeviceNode = path.rfind("/dev/", 0) == 0;
  return std::make_unique<LinePrinterDevice>(std::move(path), !isDeviceNode);
}
