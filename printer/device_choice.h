// Where the team sheet goes: the printer device chosen from TEAMCOST_PRINTER.
#pragma once

#include <memory>

#include "printer/printer.h"

// The device or file named by TEAMCOST_PRINTER, default /dev/lp0. A file is appended to; an
// absent path named there is created as a file unless it leads under /dev (see
// LinePrinterDevice).
std::unique_ptr<PrinterDevice> HostPrinterDevice();
