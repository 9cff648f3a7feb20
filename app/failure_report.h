// The failure end of the run: the report on standard output after a fault of the program.
#pragma once

#include "console/stop.h"

class Backend;

// The backend is finished first (the screen kept, the cursor shown where the console's cursor
// stands), so the report lands below the last output; then, when a person is at the terminal,
// one key is awaited. Returns the exit status (1).
int ReportFailure(const RunStopped& stop, Backend& backend, int cursorRow, int cursorColumn);
