// teamcost in the browser: the page starts a run, and again after each end when asked.
#include <emscripten/emscripten.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/driver.h"
#include "printer/printer.h"
#include "printer/roster.h"
#include "web/page_imports.h"
#include "web/roster_totals.h"
#include "web/web_backend.h"

namespace {

// Each complete sheet goes to the page, which prints it alone.
// Nothing here can fail: the browser's print dialog is the user's to answer.
class PageSheets final : public PrinterDevice {
 public:
  void Open() override { sheet_.clear(); }
  void Send(unsigned char byte) override { sheet_ += static_cast<char>(byte); }
  void EndSheet() override {
    teamcost_sheet(reinterpret_cast<const unsigned char*>(sheet_.data()), sheet_.size());
    sheet_.clear();
  }
  void Close() override { sheet_.clear(); }

 private:
  std::string sheet_;
};

// Each final team goes to the page's roster, which keeps it in the browser's storage; one
// the storage cannot take the page says and keeps while it is open, so nothing is refused.
class PageRoster final : public Roster {
 public:
  void Keep(std::string_view sheet, float cost, float amvp) override {
    teamcost_keep(reinterpret_cast<const unsigned char*>(sheet.data()), sheet.size(), cost, amvp);
  }
};

// What the page shows of a clock= value: its characters, and %XX for a control character,
// as a web address writes it.
std::string Shown(std::string_view value) {
  std::string shown;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      static constexpr char Hex[] = "0123456789ABCDEF";
      shown += {'%', Hex[byte >> 4], Hex[byte & 15]};
    } else {
      shown += c;
    }
  }
  return shown;
}

ExactSum costs;
ExactSum amvps;
int teams = 0;
std::string totals;

}  // namespace

// `clock`: the page's clock= parameter in UTF-8, `length` bytes, none when it has none. One
// that is not a time of day, a NUL or another control character in it included, is said
// below the screen, and the clock is read.
extern "C" EMSCRIPTEN_KEEPALIVE int teamcost_run(const char* clock, int length) {
  const std::string_view given(clock, static_cast<std::size_t>(length));
  ProgramOptions options;
  options.startTime = ParseTimeOfDay(given);
  if (!given.empty() && !options.startTime) {
    const std::string said =
        "clock=" + Shown(given) + " is not a time of day HH:MM:SS.cc: the clock is read\r\n";
    teamcost_plain(said.data(), said.size());
  }
  std::unique_ptr<Backend> backend = MakeWebBackend();
  Printer printer(std::make_unique<PageSheets>());
  PageRoster roster;
  return RunProgram(*backend, printer, options, &roster);
}

// The roster's totals line: cleared, each team's amounts added, then the line, valid until
// the next call.
extern "C" EMSCRIPTEN_KEEPALIVE void teamcost_totals_clear() {
  costs = ExactSum();
  amvps = ExactSum();
  teams = 0;
}

extern "C" EMSCRIPTEN_KEEPALIVE void teamcost_totals_add(float cost, float amvp) {
  costs.Add(cost);
  amvps.Add(amvp);
  ++teams;
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* teamcost_totals_line() {
  totals = TotalsLine(teams, costs.Rounded(), amvps.Rounded());
  return totals.c_str();
}
