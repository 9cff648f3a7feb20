#include "printer/device_choice.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "printer/helper_process.h"
#include "printer/line_printer.h"
#include "printer/print_contract.h"
#include "printer/print_service.h"

namespace {

constexpr const char* DefaultPrinterPath = "/dev/lp0";

#ifndef TEAMCOST_HELPER_DIR
#define TEAMCOST_HELPER_DIR "lib/teamcost"
#endif

// A path named by the user may be created as a file when absent (the device judges where);
// the default printer never is.
std::unique_ptr<PrinterDevice> LinePrinter(std::string path, bool named) {
  return std::make_unique<LinePrinterDevice>(std::move(path), named);
}

}  // namespace

bool PrintServiceBuiltIn() {
#if defined(TEAMCOST_PRINT_SERVICE)
  return true;
#else
  return false;
#endif
}

std::string FindPrintHelper(const std::string& programPath) {
  const std::size_t slash = programPath.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string folder = programPath.substr(0, slash + 1);
  for (const std::string& candidate :
       {folder + PrintHelperName, folder + "../" + TEAMCOST_HELPER_DIR + "/" + PrintHelperName}) {
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool NamesPrintServiceDestination(const std::string& value) {
  const std::size_t slash = value.find('/');
  if (slash == std::string::npos) return !value.empty();
  // Names and instances of the print service hold no slash of their own. A relative path
  // into a folder that is here stays a path, as it was before the print service.
  if (slash == 0 || slash + 1 == value.size() || value.find('/', slash + 1) != std::string::npos)
    return false;
  if (value[0] == '.') return false;
  struct stat st;
  return !(stat(value.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

std::string WithHomeFolder(const std::string& value, const char* home, const char* userHome) {
  if (value.rfind("~/", 0) != 0) return value;
  std::string folder = home != nullptr && *home != '\0' ? home
                       : userHome != nullptr            ? userHome
                                                        : "";
  if (folder.empty()) return value;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + value.substr(1);
}

// Quoted where no shell saw it (a configuration file, a desktop launcher), a path keeps its
// "~/". Without HOME the password database knows the home folder, as it does for the shell.
std::string UserPath(const std::string& value) {
  if (value.rfind("~/", 0) != 0) return value;
  const char* home = std::getenv("HOME");
  const passwd* user = home == nullptr || *home == '\0' ? getpwuid(getuid()) : nullptr;
  return WithHomeFolder(value, home, user != nullptr ? user->pw_dir : nullptr);
}

std::unique_ptr<PrinterDevice> PrinterDeviceFor(const char* setting) {
  const std::string value = setting != nullptr ? setting : "";
  if (value.rfind("~/", 0) == 0) return LinePrinter(UserPath(value), true);
  if (!value.empty() && !NamesPrintServiceDestination(value)) return LinePrinter(value, true);
  if (!PrintServiceBuiltIn()) {
    if (value.empty()) return LinePrinter(DefaultPrinterPath, false);
    // A destination of a print service this build cannot reach.
    return std::make_unique<PrintServiceDevice>(std::string(), value, nullptr);
  }
  // Looked up for each sheet: a program whose folder was moved while it ran keeps printing
  // as long as its helper is still beside it.
  const PrintHelperLookup helper = [] { return FindPrintHelper(OwnProgramPath()); };
  if (!value.empty()) return std::make_unique<PrintServiceDevice>(helper, value, nullptr);
  return std::make_unique<PrintServiceDevice>(helper, "", LinePrinter(DefaultPrinterPath, false));
}

std::unique_ptr<PrinterDevice> HostPrinterDevice() {
  return PrinterDeviceFor(std::getenv("TEAMCOST_PRINTER"));
}
