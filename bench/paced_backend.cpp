/*
 * Passes calls on to ScriptedBackend while running the presented grids through a renderer and a
 * frame pacer. Present hands over each changed state, and WriteLatest turns the renderer's pending
 * bytes into an entry in written. Key input, plain text and speaker tones flush the pacer before
 * the scripted call runs.
 */
#include "bench/paced_backend.h"

#include <algorithm>

void PacedBackend::Present(const Grid& grid, RowSet written) {
  ScriptedBackend::Present(grid, written);
  const RowSet changed = renderer_.ChangedRows(grid, written);
  // After a palette change an unchanged grid still has to go through.
  if (!newLook_ && changed.none()) return;
  newLook_ = false;
  // Must precede Take and the copy, while renderer_ and latest_ still hold the previous state.
  pacer_.Replacing();
  renderer_.Take(grid, changed);
  latest_ = grid;
  pacer_.Presented();
}

void PacedBackend::UsePalette(Palette p) {
  ScriptedBackend::UsePalette(p);
  renderer_.UsePalette(p);
  newLook_ = true;
}

int PacedBackend::ReadKey() {
  pacer_.Flush();
  return ScriptedBackend::ReadKey();
}

bool PacedBackend::WaitForKeyDown(std::optional<Nanos> deadline) {
  pacer_.Flush();
  return ScriptedBackend::WaitForKeyDown(deadline);
}

void PacedBackend::StartTone(int hertz, Nanos duration) {
  if (speaker) pacer_.Flush();
  ScriptedBackend::StartTone(hertz, duration);
}

// As the terminal backend ends: the latest state and the end's own bytes in one write.
void PacedBackend::Finish(int row, int column) {
  pacer_.CatchUp();
  std::string bytes = renderer_.Finish(row, std::min(column, 80));
  written.push_back({clock_.Now(), latest_, palette, std::move(bytes)});
  pacer_.Wrote();
  ScriptedBackend::Finish(row, column);
}

void PacedBackend::WritePlain(const char* text, std::size_t length) {
  pacer_.Flush();
  ScriptedBackend::WritePlain(text, length);
}

bool PacedBackend::WriteLatest() {
  std::string bytes = renderer_.Frame();
  if (bytes.empty()) return false;
  written.push_back({clock_.Now(), latest_, palette, std::move(bytes)});
  return true;
}
