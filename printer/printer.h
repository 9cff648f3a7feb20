// The printer channel: the team sheet goes through it to a device byte by byte; a line printer
// prints each byte as it comes, a file or the print service takes the sheet whole at its end.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "console/stop.h"

inline constexpr int PrinterWidth = 80;

// A printer that did not take a byte or a sheet. The channel has already closed the device;
// the next byte opens it afresh. The location's unit is 0001 and its offset the number of
// bytes the device took since it was opened and kept (0 when opening failed; for a sheet
// that failed as a whole, the bytes of the sheets before it; FFFF and more show as FFFF).
struct PrinterFailure {
  std::string message;  // "Device timeout", "Out of paper", ...
  FailureLocation location;
};

// Where the bytes go. Open is called at the first byte; a failure throws PrinterFailure.
// Close may be called when the device is not open, and never throws.
class PrinterDevice {
 public:
  virtual ~PrinterDevice() = default;
  virtual void Open() = 0;
  virtual void Send(unsigned char byte) = 0;
  // The sheet sent since the last one is complete. A device that takes whole sheets (a file,
  // the print service) hands it on now; a line printer has already printed it.
  virtual void EndSheet() {}
  virtual void Close() = 0;
};

// Every item obeys a fit rule (an item that does not fit on the rest of the paper line starts
// a new one) and a hard wrap at 80 columns; every carriage return is followed by a line
// feed. Whenever the device is closed, by Close or by a failure, the column goes back to 0:
// a device opened afresh starts on a fresh line.
class Printer {
 public:
  explicit Printer(std::unique_ptr<PrinterDevice> device);
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  void Write(std::string_view text);
  void WriteLine(std::string_view text);
  void WriteNumber(float value);
  void WriteNumberLine(float value);
  // Tells the device that the sheet is complete; a device that fails to take it throws
  // PrinterFailure as a byte would.
  void EndSheet();
  // Closes the device if it is open; the next byte opens it again.
  void Close();

  int Column() const { return column_; }

 private:
  void WriteItem(std::string_view item);
  void SendByte(unsigned char byte);
  void WriteChar(unsigned char c);
  void LineEnd();
  // Closes the device after a failure and fills in where it happened.
  [[noreturn]] void Fail(PrinterFailure& failure, unsigned long bytesKept);

  std::unique_ptr<PrinterDevice> device_;
  bool open_ = false;
  int column_ = 0;
  unsigned long bytesSent_ = 0;   // since the device was opened
  unsigned long sheetStart_ = 0;  // bytes sent before the sheet now being sent
};
