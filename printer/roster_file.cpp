#include "printer/roster_file.h"

#include <cstdlib>
#include <utility>

#include "printer/device_choice.h"

RosterFile::RosterFile(std::string path) : device_(std::move(path), true) {}

// Opened at the first sheet and kept open, as the printer channel keeps its device; closed
// after a failure, so that the next sheet opens it afresh.
void RosterFile::Keep(std::string_view sheet, float, float) {
  try {
    if (!open_) {
      device_.Open();
      open_ = true;
    }
    for (char c : sheet) device_.Send(static_cast<unsigned char>(c));
    device_.EndSheet();
  } catch (const PrinterFailure&) {
    device_.Close();
    open_ = false;
    throw;
  }
}

std::unique_ptr<Roster> RosterFor(const char* setting) {
  if (setting == nullptr || *setting == '\0') return nullptr;
  return std::make_unique<RosterFile>(UserPath(setting));
}

std::unique_ptr<Roster> HostRoster() {
  return RosterFor(std::getenv("TEAMCOST_ROSTER"));
}
