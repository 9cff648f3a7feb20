// The host's line printer: a printer port device, or any file or FIFO standing in for one,
// written one byte at a time with the host's errors told apart as printer conditions.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "printer/printer.h"

// Reads the printer port's status bits (as LPGETSTATUS gives them) into `status`; false when
// the device has no such status.
using PrinterStatusQuery = std::function<bool(int fd, int& status)>;
bool QueryPortStatus(int fd, int& status);

inline constexpr std::chrono::milliseconds DefaultPrinterTimeLimit{5000};

class LinePrinterDevice : public PrinterDevice {
 public:
  // `createIfAbsent`: an absent `path` is created as a regular file (mode 0666 less the
  // umask); otherwise an absent path is a printer that is not there.
  LinePrinterDevice(std::string path, bool createIfAbsent,
                    std::chrono::milliseconds timeLimit = DefaultPrinterTimeLimit,
                    PrinterStatusQuery statusQuery = QueryPortStatus);
  ~LinePrinterDevice() override;
  LinePrinterDevice(const LinePrinterDevice&) = delete;
  LinePrinterDevice& operator=(const LinePrinterDevice&) = delete;

  void Open() override;
  // Waits up to the time limit for the device to take the byte.
  void Send(unsigned char byte) override;
  void Close() override;

 private:
  const char* WriteFailureMessage(int error);
  ssize_t WriteByte(unsigned char byte);

  std::string path_;
  bool createIfAbsent_;
  std::chrono::milliseconds timeLimit_;
  PrinterStatusQuery statusQuery_;
  int fd_ = -1;
  bool mayRaiseSigpipe_ = false;  // a FIFO or socket
};
