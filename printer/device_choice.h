// Where the team sheet goes: the printer device chosen once, from TEAMCOST_PRINTER.
#pragma once

#include <memory>
#include <string>

#include "printer/printer.h"

// True when the program was built with its print-service helper.
bool PrintServiceBuiltIn();

// True when `value` names a destination of the print service: a name without a slash, or
// "name/instance" (one slash between two parts, the first not a folder here nor starting with
// a dot). Any other value with a slash is a device or file path.
bool NamesPrintServiceDestination(const std::string& value);

// A device or file path (appended to; an absent path is created as a file unless it leads
// under /dev, see LinePrinterDevice; a leading "~/" is the home folder), or a destination of the
// print service (see above); unset or empty means the print service's default destination, or
// /dev/lp0 when there is no print service or no default.
std::unique_ptr<PrinterDevice> PrinterDeviceFor(const char* setting);
// `value` with a leading "~/" made the home folder: `home` (HOME), or `userHome` (the
// password database's) when `home` is unset or empty, so that an empty HOME never puts the
// file at the root. Unchanged without "~/" or when neither folder is known.
std::string WithHomeFolder(const std::string& value, const char* home, const char* userHome);
// A path the user named, its leading "~/" made this process's home folder as above: HOME, or
// the password database's entry when HOME is unset or empty.
std::string UserPath(const std::string& value);
// The same for the TEAMCOST_PRINTER of this process.
std::unique_ptr<PrinterDevice> HostPrinterDevice();

// The print-service helper beside the program (`programPath`'s folder in the build tree, or
// lib/teamcost under the installation's prefix); empty when there is none.
std::string FindPrintHelper(const std::string& programPath);
