// The console's backend in the browser: the page shows the grid, queues the keys, keeps the
// time and sounds the tones; the program waits for it through one asynchronous import.
#pragma once

#include <memory>

#include "console/backend.h"

// One per run. The page takes its grid at most once per display period, and always the latest
// one before the program waits.
std::unique_ptr<Backend> MakeWebBackend();
