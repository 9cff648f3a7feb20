// The terminal's roster: a file (TEAMCOST_ROSTER) that every final sheet is appended to, whole
// and never truncated, exactly as a printer file takes its sheets.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "printer/line_printer.h"
#include "printer/roster.h"

class RosterFile : public Roster {
 public:
  // `path` follows the rules of a printer path named by the user (LinePrinterDevice): created
  // when absent with the first sheet that goes in whole, refused where a printer would be.
  explicit RosterFile(std::string path);

  // The file holds the sheets alone: Cost and AMVP are on each sheet already.
  void Keep(std::string_view sheet, float cost, float amvp) override;

 private:
  LinePrinterDevice device_;
  bool open_ = false;
};

// The roster `setting` (TEAMCOST_ROSTER) names, a leading "~/" the home folder as for a
// printer path; none when it is unset or empty.
std::unique_ptr<Roster> RosterFor(const char* setting);
// The same for the TEAMCOST_ROSTER of this process.
std::unique_ptr<Roster> HostRoster();
