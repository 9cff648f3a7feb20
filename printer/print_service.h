// The system's print service as the printer: each sheet goes as one job, through a small
// helper program that speaks to the scheduler, so the program itself loads no print library.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "printer/printer.h"

// How long the helper may take over a sheet: it keeps this deadline itself, judging and
// cancelling its job within it, and is killed when it overruns it by the margin. Its own last
// resort answers 0.3 s past the deadline, counted from the end of its input; the margin leaves
// room for that and for its start, and still brings the question back within a second of the
// deadline when the helper is stuck for good.
inline constexpr std::chrono::milliseconds PrintServiceDeadline{9000};
inline constexpr std::chrono::milliseconds PrintServiceKillMargin{700};

class PrintServiceDevice : public PrinterDevice {
 public:
  // `helper`: the helper program's path (empty: none was found). `destination`: "name" or
  // "name/instance"; empty for the print service's default, and then `noService` takes the
  // sheet when there is no print service or no default destination.
  PrintServiceDevice(std::string helper, std::string destination,
                     std::unique_ptr<PrinterDevice> noService,
                     std::chrono::milliseconds deadline = PrintServiceDeadline);
  ~PrintServiceDevice() override;

  void Open() override;
  void Send(unsigned char byte) override;
  void EndSheet() override;
  void Close() override;

 private:
  void SendToNoService();

  std::string helper_;
  std::string destination_;
  std::unique_ptr<PrinterDevice> noService_;
  std::chrono::milliseconds deadline_;
  std::string sheet_;
};
