// Drives the whole program headless with an arbitrary key stream and checks, at every key
// the program waits for, that the console and the team stay sound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "app/driver.h"
#include "console/console.h"
#include "console/stop.h"
#include "printer/printer.h"
#include "support/scripted_backend.h"
#include "team/catalogues.h"

namespace {

// Bytes are counted and dropped. The count runs on across Open and Close, so a failure can land
// anywhere in a job.
class NullPrinterDevice : public PrinterDevice {
 public:
  void Open() override {}
  // The count rises before the test, so bytes 1500, 3000 and so on throw, and the byte after a
  // failure is accepted again.
  void Send(unsigned char byte) override {
    // Every few sheets the printer fails, so the failure path is driven too.
    if (++sent_ % 1500 == 0) throw PrinterFailure{"Device timeout", {}};
    (void)byte;
  }
  void Close() override {}

 private:
  unsigned long sent_ = 0;
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Index 1 is the second screen row, where the step titles compared in WeaponsSettled stand.
std::string Title(const Grid& grid) {
  std::string row;
  for (const Cell& cell : grid[1]) row += static_cast<char>(cell.ch);
  return row;
}

// Steps 1 to 3 may briefly count slots that the special-weapons step has yet to check.
bool WeaponsSettled(const std::string& title) {
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  return title.rfind("Step 1 ", 0) != 0 && title.rfind("Step 2 ", 0) != 0 &&
         title.rfind("Step 3 ", 0) != 0;
}

// Slots are numbered from 1 and weapon 0 means an empty slot that must cost 0. Weapon 3 has its
// price at table index 2.
void CheckTeam(const ProgramState& state) {
  const Team& team = state.team;
  if (team.forceLevel < 0 || team.forceLevel > 5) Fail("force level out of range");
  std::set<int> held;
  for (int i = 1; i <= 5; ++i) {
    const int weapon = static_cast<int>(team.weaponSlots[i]);
    if (weapon < 0 || weapon > 8) Fail("slot holds no catalogue weapon");
    const double expected = weapon == 0 ? 0 : SpecialWeaponTable[weapon - 1].price;
    // The price is narrowed to float first, so rounding in that cast is not taken for a wrong
    // cost.
    if (team.slotCost[i] != static_cast<float>(expected))
      Fail("slot cost is not the catalogue price");
    // Slots past the counting ones still have their weapon and cost checked, but may repeat a
    // weapon.
    if (i > CountingSlots(team) || weapon == 0) continue;
    if (!held.insert(weapon).second) Fail("one weapon held twice among counting slots");
  }
  if (held.count(IMine) && held.count(VMine)) Fail("both mines held");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ScriptedBackend backend;
  // The low bit of the first byte picks the mode, yet that byte is also typed as the first key.
  backend.interactive = size > 0 && (data[0] & 1);
  backend.TypeAhead(std::string(reinterpret_cast<const char*>(data), size));
  Console con(backend);
  Printer printer(std::make_unique<NullPrinterDevice>());
  ProgramState state;
  Devices devices{con, printer};
  long presentsAtLastKey = 0;
  backend.onKeyWait = [&](ScriptedBackend& b) {
    if (b.presents - presentsAtLastKey > 20000) Fail("the program draws on without reading a key");
    presentsAtLastKey = b.presents;
    const int row = con.CursorRow();
    if (!((row >= con.WindowTop() && row <= con.WindowBottom()) || row == ScreenRows)) {
      Fail("cursor outside the text window and row 25");
    }
    // One column past the last is allowed: with 80 columns, 81 passes and 82 fails.
    if (con.CursorColumn() < 1 || con.CursorColumn() > ScreenColumns + 1) Fail("cursor column");
    if (WeaponsSettled(Title(b.lastFrame))) CheckTeam(state);
  };
  try {
    // EndOfInput is a normal end of the run, while RunStopped counts as a failure.
    RunTeams(state, devices);
  } catch (const EndOfInput&) {
  } catch (const RunStopped& stop) {
    Fail(stop.message.c_str());
  }
  return 0;
}
