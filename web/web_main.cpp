// teamcost in the browser: the page starts a run, and again after each end when asked.
#include <emscripten/emscripten.h>

#include <memory>
#include <string>

#include "app/driver.h"
#include "printer/printer.h"
#include "web/page_imports.h"
#include "web/web_backend.h"

namespace {

// Each complete sheet goes to the page, which keeps it, prints it and offers it as a file.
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

}  // namespace

// `clock`: the page's clock= parameter, empty when it has none. One that is not a time of day
// is said below the screen, and the clock is read.
extern "C" EMSCRIPTEN_KEEPALIVE int teamcost_run(const char* clock) {
  ProgramOptions options;
  options.startTime = ParseTimeOfDay(clock);
  if (*clock != '\0' && !options.startTime) {
    const std::string said =
        "clock=" + std::string(clock) + " is not a time of day HH:MM:SS.cc: the clock is read\r\n";
    teamcost_plain(said.data(), said.size());
  }
  std::unique_ptr<Backend> backend = MakeWebBackend();
  Printer printer(std::make_unique<PageSheets>());
  return RunProgram(*backend, printer, options);
}
