// A small program over the real console and host backend that makes one out-of-range console
// call, chosen by its argument, and stops the way the program's own driver does:
//   window  SetTextWindow(5, 4)    cursor  MoveCursor(26, 1)
//   color   SetColor(32, 0)        tone    Tone(20, 1)
// Before the call it shows "PROBE" on row 1 in colour, with the cursor at row 3, column 5.
#include <cstring>
#include <memory>

#include "app/failure_report.h"
#include "console/console.h"
#include "terminal/host_backend.h"

namespace {

void MakeIllegalCall(Console& con, const char* which) {
  if (std::strcmp(which, "window") == 0) con.SetTextWindow(5, 4);
  if (std::strcmp(which, "cursor") == 0) con.MoveCursor(26, 1);
  if (std::strcmp(which, "color") == 0) con.SetColor(32, 0);
  if (std::strcmp(which, "tone") == 0) con.Tone(20, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::unique_ptr<Backend> backend = MakeHostBackend();
  Console con(*backend);
  try {
    con.SetColor(3, 0);
    con.WriteLine("PROBE");
    con.MoveCursor(3, 5);
    MakeIllegalCall(con, argv[1]);
  } catch (const RunStopped& stop) {
    return ReportFailure(stop, *backend, con.CursorRow(), con.CursorColumn());
  }
  return 3;
}
