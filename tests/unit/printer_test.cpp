/*
 * Checks Printer against a fake device that records bytes, openings, closings and sheet ends in a
 * log owned by the test. The printer opens its device with the first byte, counts columns to break
 * lines at 80, and closes the device when it is destroyed or when a send or sheet end fails. Each
 * log is declared before its printer, because the device keeps a reference to it until the printer
 * is gone. The refusals set in the log let a test choose the exact byte, opening or sheet end that
 * fails.
 */
#include "printer/printer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// What a fake device saw, kept by the test while the channel owns the device.
struct DeviceLog {
  std::string bytes;
  int opens = 0;
  int closes = 0;
  bool open = false;
  long failAtByte = -1;  // index into `bytes` of the byte to refuse, counted over the run
  bool failOpen = false;
  int sheetEnds = 0;
  int failSheetEnd = -1;  // the sheet end, counted from 0, to refuse
};

class CapturingDevice : public PrinterDevice {
 public:
  explicit CapturingDevice(DeviceLog& log) : log_(log) {}
  void Open() override {
    EXPECT_FALSE(log_.open) << "opened twice";
    // Counted before the refusal, so `opens` is the number of attempts, failed ones included.
    ++log_.opens;
    if (log_.failOpen) throw PrinterFailure{"Device unavailable", {}};
    log_.open = true;
  }
  void Send(unsigned char byte) override {
    EXPECT_TRUE(log_.open) << "byte sent to a closed device";
    if (static_cast<long>(log_.bytes.size()) == log_.failAtByte) {
      // The refusal happens once. The refused byte is not recorded, so the size stays equal to the
      // index, and without this reset each later byte would be refused too.
      log_.failAtByte = -1;
      throw PrinterFailure{"Device timeout", {}};
    }
    log_.bytes += static_cast<char>(byte);
  }
  void EndSheet() override {
    EXPECT_TRUE(log_.open) << "sheet ended on a closed device";
    // The count goes up even when the end is refused: with failSheetEnd at 1, the second call
    // throws and leaves sheetEnds at 2.
    if (log_.sheetEnds++ == log_.failSheetEnd) throw PrinterFailure{"Device timeout", {}};
  }
  void Close() override {
    ++log_.closes;
    log_.open = false;
  }

 private:
  DeviceLog& log_;
};

std::string Repeat(char c, int n) {
  return std::string(n, c);
}

using Script = std::function<void(Printer&)>;

// One script run on a fresh printer, with the exact bytes and the column expected afterwards,
// where 0 is the start of a line.
struct ChannelCase {
  const char* name;
  Script script;
  std::string bytes;
  int column;
};

TEST(Printer, BytesAndColumn) {
  const std::string x75 = Repeat('x', 75);
  const ChannelCase cases[] = {
      {"bare line end", [](Printer& p) { p.WriteLine(""); }, "\r\n", 0},
      {"column carried across items",
       [](Printer& p) {
         p.Write("ab");
         p.Write("cd");
       },
       "abcd", 4},
      {"number between texts",
       [](Printer& p) {
         p.Write("cost");
         p.WriteNumber(1500);
         p.WriteLine("cr.");
       },
       "cost 1500 cr.\r\n", 0},
      {"number line", [](Printer& p) { p.WriteNumberLine(-0.25f); }, "-.25 \r\n", 0},
      {"six characters at 75 start a new line",
       [&](Printer& p) {
         p.Write(x75);
         // The number prints as " 1500 ", six characters. 75 + 6 is 81, beyond 80, so a line end
         // goes first and the column ends at 6.
         p.WriteNumber(1500);
       },
       x75 + "\r\n 1500 ", 6},
      {"five characters at 75 fill the line, then the hard wrap",
       [&](Printer& p) {
         p.Write(x75);
         // 75 + 5 is exactly 80, so the item stays on the line. Reaching 80 then sends a line end
         // at once and the column returns to 0.
         p.Write("12345");
       },
       x75 + "12345\r\n", 0},
      {"a line of exactly 80 is followed by an empty line",
       [](Printer& p) { p.WriteLine(Repeat('y', 80)); }, Repeat('y', 80) + "\r\n\r\n", 0},
      {"a line of 79", [](Printer& p) { p.WriteLine(Repeat('y', 79)); }, Repeat('y', 79) + "\r\n",
       0},
      {"a long item at column 0 wraps every 80", [](Printer& p) { p.Write(Repeat('z', 200)); },
       Repeat('z', 80) + "\r\n" + Repeat('z', 80) + "\r\n" + Repeat('z', 40), 40},
      {"256 characters at column 0: no line end first",
       [](Printer& p) { p.Write(Repeat('z', 256)); },
       Repeat('z', 80) + "\r\n" + Repeat('z', 80) + "\r\n" + Repeat('z', 80) + "\r\n" +
           Repeat('z', 16),
       16},
      {"256 characters at column 3: a line end first",
       [](Printer& p) {
         p.Write("abc");
         // The item does not fit after the three characters, so a line end comes first. It then
         // fills three lines of 80, or 240 characters, and leaves 16 on the fourth.
         p.Write(Repeat('z', 256));
       },
       "abc\r\n" + Repeat('z', 80) + "\r\n" + Repeat('z', 80) + "\r\n" + Repeat('z', 80) + "\r\n" +
           Repeat('z', 16),
       16},
      {"a carriage return in a text brings its line feed", [](Printer& p) { p.Write("ab\rcd"); },
       "ab\r\ncd", 2},
      {"a lone line feed is sent as it is and keeps the column",
       [](Printer& p) { p.Write("ab\ncd"); }, "ab\ncd", 4},
      {"backspace takes one off, not below 0",
       [](Printer& p) {
         // At column 0 the backspace is still sent but the column stays 0; the next item counts up
         // to 2 and back to 1.
         p.Write("\b");
         p.Write("ab\b");
       },
       "\bab\b", 1},
      {"control codes do not count towards the hard wrap",
       [](Printer& p) { p.Write(Repeat('x', 79) + "\t\x1b" + "y"); },
       Repeat('x', 79) + "\t\x1b" + "y\r\n", 0},
      {"bytes above 127 count as characters", [](Printer& p) { p.Write(Repeat('\xDB', 80)); },
       Repeat('\xDB', 80) + "\r\n", 0},
  };
  for (const ChannelCase& c : cases) {
    DeviceLog log;
    Printer printer(std::make_unique<CapturingDevice>(log));
    c.script(printer);
    EXPECT_EQ(log.bytes, c.bytes) << c.name;
    EXPECT_EQ(printer.Column(), c.column) << c.name;
    EXPECT_EQ(log.opens, 1) << c.name;
    EXPECT_EQ(log.closes, 0) << c.name;
  }
}

TEST(Printer, NothingPrintedNeverOpensTheDevice) {
  DeviceLog log;
  {
    Printer printer(std::make_unique<CapturingDevice>(log));
    // An empty text sends no byte and so does not open the device, unlike an empty WriteLine,
    // which sends a line end.
    printer.Write("");
    EXPECT_FALSE(log.open);
    // Closing a printer that never opened its device must not reach the device, and neither must
    // its destruction.
    printer.Close();
  }
  EXPECT_EQ(log.opens, 0);
  EXPECT_EQ(log.closes, 0);
}

TEST(Printer, ClosesAtTheEndAndAddsNothing) {
  DeviceLog log;
  {
    Printer printer(std::make_unique<CapturingDevice>(log));
    // The line is left unfinished on purpose: destroying the printer closes the device once but
    // adds no line end.
    printer.Write("abc");
    EXPECT_TRUE(log.open);
  }
  EXPECT_EQ(log.bytes, "abc");
  EXPECT_EQ(log.closes, 1);
}

TEST(Printer, FailureKeepsWhatWasSentClosesAndReopens) {
  DeviceLog log;
  // Indexes 0 to 5 are "TEAM" and its line end and 6 is the "s", so the "h" is refused and the
  // reported offset is 7.
  log.failAtByte = 7;
  Printer printer(std::make_unique<CapturingDevice>(log));
  printer.WriteLine("TEAM");  // 6 bytes
  try {
    printer.Write("sheet");
    FAIL() << "no failure";
  } catch (const PrinterFailure& failure) {
    EXPECT_EQ(failure.message, "Device timeout");
    EXPECT_EQ(failure.location.unit, 0x0001);
    EXPECT_EQ(failure.location.offset, 7);
  }
  EXPECT_EQ(log.bytes, "TEAM\r\ns");
  EXPECT_EQ(log.closes, 1);
  EXPECT_FALSE(log.open);
  EXPECT_EQ(printer.Column(), 0);

  // The rest of the failed text is not sent again; the new text follows the "s" directly, through
  // a second opening.
  printer.Write("again");
  EXPECT_EQ(log.opens, 2);
  EXPECT_EQ(log.bytes, "TEAM\r\nsagain");
  EXPECT_EQ(printer.Column(), 5);
}

TEST(Printer, FailureOnTheLineFeedAfterACarriageReturn) {
  DeviceLog log;
  // "abc" takes indexes 0 to 2 and the carriage return 3, so the line feed is the byte refused.
  // The column must be 0 even though the line end is incomplete.
  log.failAtByte = 4;
  Printer printer(std::make_unique<CapturingDevice>(log));
  EXPECT_THROW(printer.WriteLine("abc"), PrinterFailure);
  EXPECT_EQ(log.bytes, "abc\r");
  EXPECT_EQ(printer.Column(), 0);
  EXPECT_FALSE(log.open);
}

TEST(Printer, FailureToOpen) {
  DeviceLog log;
  log.failOpen = true;
  Printer printer(std::make_unique<CapturingDevice>(log));
  try {
    printer.Write("x");
    FAIL() << "no failure";
  } catch (const PrinterFailure& failure) {
    EXPECT_EQ(failure.message, "Device unavailable");
    EXPECT_EQ(failure.location.unit, 0x0001);
    EXPECT_EQ(failure.location.offset, 0);
  }
  EXPECT_FALSE(log.open);
  // A failed opening is not remembered: the next write tries again, which makes two attempts.
  EXPECT_THROW(printer.Write("x"), PrinterFailure);
  EXPECT_EQ(log.opens, 2);
  EXPECT_EQ(log.bytes, "");
}

// A device that takes whole sheets fails at a sheet's end: the address counts only the bytes
// of the sheets it took before, and the next sheet opens the device afresh.
TEST(Printer, SheetRefusedAsAWhole) {
  DeviceLog log;
  log.failSheetEnd = 1;
  Printer printer(std::make_unique<CapturingDevice>(log));
  printer.WriteLine("one");  // 5 bytes, taken
  printer.EndSheet();
  printer.Write("two");
  try {
    printer.EndSheet();
    FAIL() << "no failure";
  } catch (const PrinterFailure& failure) {
    EXPECT_EQ(failure.message, "Device timeout");
    EXPECT_EQ(failure.location.unit, 0x0001);
    // The device saw eight bytes, but "two" belongs to the refused sheet, so only the five of
    // "one" and its line end count.
    EXPECT_EQ(failure.location.offset, 5);
  }
  EXPECT_FALSE(log.open);
  EXPECT_EQ(printer.Column(), 0);
  printer.EndSheet();  // closed: nothing to end
  // Still 2, which shows that the EndSheet after the failure never reached the closed device.
  EXPECT_EQ(log.sheetEnds, 2);
  printer.Write("x");
  EXPECT_EQ(log.opens, 2);
}

}  // namespace
