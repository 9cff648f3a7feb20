// The host's line printer: a printer port device, a serial printer, or any file or FIFO
// standing in for one, with the host's errors told apart as printer conditions. Devices are
// written one byte at a time; a regular file gets whole sheets only.
#pragma once

#include <termios.h>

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
  // `createIfAbsent`: the user named `path` (TEAMCOST_PRINTER), so when it is absent it is
  // created as a regular file (mode 0666 less the umask) with the first sheet that goes in
  // whole, unless it is a symbolic link that leads nowhere or its directory, resolved, lies
  // under /dev; a file made for a sheet that did not go in is removed again. Otherwise an
  // absent path is a printer that is not there.
  LinePrinterDevice(std::string path, bool createIfAbsent,
                    std::chrono::milliseconds timeLimit = DefaultPrinterTimeLimit,
                    PrinterStatusQuery statusQuery = QueryPortStatus);
  ~LinePrinterDevice() override;
  LinePrinterDevice(const LinePrinterDevice&) = delete;
  LinePrinterDevice& operator=(const LinePrinterDevice&) = delete;

  // Opens for appending, never truncating; what the path turned out to be decides the rest.
  // Block devices, the program's own terminal and the file that is its standard output are
  // refused; a terminal gets raw output while a sheet is under way.
  void Open() override;
  // A device: waits up to the time limit for it to take the byte; from the sheet's first byte
  // to its end the terminal's quit key (SIGQUIT) waits. A file: the byte is kept for the end
  // of the sheet.
  void Send(unsigned char byte) override;
  // A file: the sheet is appended with one write; should that fail, the file is put back to
  // its length before the sheet.
  void EndSheet() override;
  void Close() override;

 private:
  int OpenPath();
  void Adopt(int fd);
  bool PlanCreation();
  void CreateFile();
  void RemoveIfMadeForNothing();
  void HoldTheQuitKey();
  void LetTheQuitKeyThrough();
  void UseRawOutput();
  void GiveBackModes();
  void SendNow(unsigned char byte);
  void AppendSheet();
  bool LockFile();
  const char* WriteFailureMessage(int error);
  ssize_t WriteBytes(const void* data, std::size_t length);

  std::string path_;
  bool createIfAbsent_;
  std::chrono::milliseconds timeLimit_;
  PrinterStatusQuery statusQuery_;
  int fd_ = -1;
  bool toCreate_ = false;  // absent, to be made at the sheet's end in directoryFd_ as name_
  bool created_ = false;   // made by this run
  int directoryFd_ = -1;
  std::string name_;
  bool quitHeld_ = false;         // SIGQUIT waits for the sheet under way on a device
  bool wholeSheets_ = false;      // a regular file
  bool mayRaiseSigpipe_ = false;  // a FIFO or socket
  std::string sheet_;             // a file's sheet, until it ends
  // A device: the last byte it took did not end a line, and a failure came before the line
  // did, so the next sheet first gets a line end of its own.
  bool midLine_ = false;
  bool freshLineOwed_ = false;
  bool terminal_ = false;
  bool raw_ = false;         // a terminal, in raw output for the sheet under way
  termios terminalModes_{};  // its modes before the sheet
};
