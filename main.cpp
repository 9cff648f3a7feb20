// teamcost: builds infantry teams step by step and shows, prints and re-edits their sheets.
#include "app/driver.h"
#include "console/host_backend.h"
#include "console/printer.h"

int main() {
  std::unique_ptr<Backend> backend = MakeHostBackend();
  Printer printer(HostPrinterDevice());
  return RunProgram(*backend, printer);
}
