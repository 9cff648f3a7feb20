// The printer channel: the team sheet goes to the line printer through it, one byte at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "console/failure.h"

// A printer that did not take a byte. The channel has already closed the device; the next
// byte opens it afresh.
struct PrinterFailure {
  std::string message;  // "Device timeout", "Out of paper", ...
  FailureLocation location;
};

// Where the bytes go. Open is called at the first byte; a failure throws PrinterFailure.
class PrinterDevice {
 public:
  virtual ~PrinterDevice() = default;
  virtual void Open() = 0;
  virtual void Send(unsigned char byte) = 0;
  virtual void Close() = 0;
};

class Printer {
 public:
  explicit Printer(std::unique_ptr<PrinterDevice> device);
  ~Printer();

  void Write(std::string_view text);
  void WriteLine(std::string_view text);
  void WriteNumber(float value);
  void WriteNumberLine(float value);
  // Closes the device if it is open; the next byte opens it again.
  void Close();

  bool IsOpen() const { return open_; }
  int Column() const { return column_; }

 private:
  void SendByte(unsigned char byte);
  void WriteChar(unsigned char c);
  void LineEnd();

  std::unique_ptr<PrinterDevice> device_;
  bool open_ = false;
  int column_ = 0;
  unsigned bytesSent_ = 0;
};

// The host's printer: the device or file named by TEAMCOST_PRINTER, default /dev/lp0.
std::unique_ptr<PrinterDevice> HostPrinterDevice();
