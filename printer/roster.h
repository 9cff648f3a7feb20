// The roster: where the host keeps every team whose sheet is final, printed or not (a file, the
// browser's storage), beside the printer it prints sheets on.
#pragma once

#include <string_view>

class Roster {
 public:
  virtual ~Roster() = default;
  // Keeps one team: its sheet as the printer gets it (CR LF line ends), its Cost and its AMVP.
  // A roster that cannot keep it throws PrinterFailure with the printer's word for why.
  virtual void Keep(std::string_view sheet, float cost, float amvp) = 0;
};
