// A driverless (IPP Everywhere) printer for the printing tests: ippeveprinter on a loopback
// port, with trays that a test fills and empties.
//
// ippeveprinter does not start without a D-Bus system bus for its DNS-SD client, even with
// registration off, so each printer gets a private `dbus-daemon --session` and finds it
// through DBUS_SYSTEM_BUS_ADDRESS. Its print command is /bin/true, so a job is done as soon
// as the printer has it and has paper; a job sent while the trays are empty waits, reporting
// media-empty and media-needed, until paper is loaded.
#pragma once

#include <memory>
#include <string>

#include "support/files.h"
#include "support/process.h"

class EverywherePrinter {
 public:
  // `formats` is ippeveprinter's -f list: the document formats it takes.
  explicit EverywherePrinter(std::string formats = "application/pdf");
  ~EverywherePrinter();
  EverywherePrinter(const EverywherePrinter&) = delete;
  EverywherePrinter& operator=(const EverywherePrinter&) = delete;

  // Starts the bus and the printer and waits until the printer answers. Throws
  // std::runtime_error, with its log, when it does not.
  void Start();

  // ipp://localhost:PORT/ipp/print
  std::string Uri() const;
  // Loads every tray with paper, or empties every tray, through the printer's own media form.
  void SetPaper(bool loaded);
  // How many jobs the printer has completed.
  int CompletedJobs() const;
  // The printer has no job in hand.
  bool Idle() const;
  std::string Log() const;

 private:
  std::string formats_;
  std::unique_ptr<TempDir> dir_;
  int port_ = 0;
  std::unique_ptr<Service> bus_;
  std::unique_ptr<Service> printer_;
};

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int UnusedLoopbackPort();
