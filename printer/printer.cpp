/*
 * Turns text and numbers into bytes for the device, tracking the column to break lines. Writes all
 * end in SendByte, which opens the device on demand and counts the bytes it took; Fail reports
 * such a count as the offset, after closing the device.
 */
#include "printer/printer.h"

#include <utility>

#include "console/number_text.h"

namespace {

constexpr unsigned char CarriageReturn = 13;
constexpr unsigned char LineFeed = 10;
constexpr unsigned char Backspace = 8;
// An item this long never fits, whatever the column.
constexpr std::size_t LongItem = 256;
// The unit a printer failure names in its address.
constexpr std::uint16_t PrinterChannelUnit = 0x0001;

}  // namespace

Printer::Printer(std::unique_ptr<PrinterDevice> device) : device_(std::move(device)) {}

Printer::~Printer() {
  Close();
}

void Printer::Write(std::string_view text) {
  WriteItem(text);
}

void Printer::WriteLine(std::string_view text) {
  WriteItem(text);
  LineEnd();
}

void Printer::WriteNumber(float value) {
  WriteItem(PrintForm(value));
}

void Printer::WriteNumberLine(float value) {
  WriteItem(PrintForm(value));
  LineEnd();
}

void Printer::Close() {
  if (open_) device_->Close();
  open_ = false;
  column_ = 0;
}

void Printer::WriteItem(std::string_view item) {
  const std::size_t length = item.size();
  // At column 75 an item of 5 fits and one of 6 starts a new line; beyond 80, WriteChar wraps it.
  const bool fits = length < LongItem && length <= static_cast<std::size_t>(PrinterWidth - column_);
  if (!fits && column_ != 0) LineEnd();
  for (char c : item) WriteChar(static_cast<unsigned char>(c));
}

void Printer::WriteChar(unsigned char c) {
  SendByte(c);
  if (c >= 32 && column_ >= PrinterWidth) LineEnd();
}

void Printer::LineEnd() {
  SendByte(CarriageReturn);
}

void Printer::EndSheet() {
  if (!open_) return;
  try {
    device_->EndSheet();
  } catch (PrinterFailure& failure) {
    // If earlier sheets took 500 bytes and this one fails, the offset is 500.
    Fail(failure, sheetStart_);
  }
  sheetStart_ = bytesSent_;
}

void Printer::Fail(PrinterFailure& failure, unsigned long bytesKept) {
  failure.location.unit = PrinterChannelUnit;
  failure.location.offset = static_cast<std::uint16_t>(bytesKept < 0xFFFF ? bytesKept : 0xFFFF);
  device_->Close();
  open_ = false;
  column_ = 0;
  throw failure;
}

void Printer::SendByte(unsigned char byte) {
  try {
    if (!open_) {
      // Zeroed before Open, so a failed opening does not report an earlier opening's count.
      bytesSent_ = 0;
      sheetStart_ = 0;
      device_->Open();
      open_ = true;
    }
    device_->Send(byte);
  } catch (PrinterFailure& failure) {
    Fail(failure, bytesSent_);
  }
  ++bytesSent_;

  if (byte >= 32) {
    ++column_;
  } else if (byte == CarriageReturn) {
    column_ = 0;
  } else if (byte == Backspace && column_ > 0) {
    --column_;
  }
  // The line feed is counted like any byte, leaves the column alone and ends the recursion.
  if (byte == CarriageReturn) SendByte(LineFeed);
}
