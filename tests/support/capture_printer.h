// A printer device that keeps what it is sent, and can be told to fail.
#pragma once

#include <optional>
#include <string>

#include "printer/printer.h"

class CapturePrinterDevice : public PrinterDevice {
 public:
  struct Log {
    std::string bytes;
    int opens = 0;
    int closes = 0;
    // Fail with this message once this many bytes have been taken (in total).
    std::optional<std::size_t> failAfter;
    std::string failMessage = "Device timeout";
  };

  explicit CapturePrinterDevice(Log& log) : log_(log) {}
  void Open() override { ++log_.opens; }
  void Send(unsigned char byte) override {
    if (log_.failAfter && log_.bytes.size() >= *log_.failAfter) {
      log_.failAfter.reset();
      throw PrinterFailure{log_.failMessage, {}};
    }
    log_.bytes += static_cast<char>(byte);
  }
  void Close() override { ++log_.closes; }

 private:
  Log& log_;
};
