// The system's print service as the printer: each sheet goes as one job, through a small
// helper program that speaks to the scheduler, so the program itself loads no print library.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "printer/print_contract.h"
#include "printer/printer.h"

// Where the helper program is, asked for each sheet; empty when there is none.
using PrintHelperLookup = std::function<std::string()>;

class PrintServiceDevice : public PrinterDevice {
 public:
  // `findHelper`: the helper program's path, looked up as each sheet is sent. `destination`:
  // "name" or "name/instance"; empty for the print service's default, and then `noService`
  // takes the sheet when there is no print service or no default destination.
  PrintServiceDevice(PrintHelperLookup findHelper, std::string destination,
                     std::unique_ptr<PrinterDevice> noService,
                     std::chrono::milliseconds deadline = PrintServiceDeadline);
  // The same with the helper at a path known beforehand (empty: there is none).
  PrintServiceDevice(const std::string& helper, std::string destination,
                     std::unique_ptr<PrinterDevice> noService,
                     std::chrono::milliseconds deadline = PrintServiceDeadline);
  ~PrintServiceDevice() override;

  void Open() override;
  void Send(unsigned char byte) override;
  void EndSheet() override;
  void Close() override;

 private:
  void SendToNoService();

  PrintHelperLookup findHelper_;
  std::string destination_;
  std::unique_ptr<PrinterDevice> noService_;
  std::chrono::milliseconds deadline_;
  std::string sheet_;
};
