/*
 * Plays keyboard, clock and screen from memory, without really waiting. Keys sit in a queue with
 * their arrival times, and reading, waiting and sleeping move the clock forward. Presented frames
 * are compared with the last changed one to keep the counts, and other calls are recorded for the
 * test to inspect.
 */
#include "support/scripted_backend.h"

#include <algorithm>
#include <cstring>

void ScriptedBackend::TypeAhead(std::string_view keys) {
  // Appends without sorting, so call it before scheduling later keys: TypeAt's search needs
  // ascending times.
  for (char c : keys) keys_.push_back({now_, static_cast<unsigned char>(c)});
}

void ScriptedBackend::TypeAt(Nanos at, int key) {
  // Finds the place after keys of the same time, so these are read in the order they were added.
  auto position = std::upper_bound(keys_.begin(), keys_.end(), at,
                                   [](Nanos t, const PendingKey& k) { return t < k.at; });
  keys_.insert(position, {at, key});
}

// A frame counts as changed when its cells or the palette they are drawn in changed.
void ScriptedBackend::Present(const Grid& grid, RowSet written) {
  ++presents;
  lastWritten = written;
  // The first frame has no predecessor, so it reports no unwritten rows and counts as changed.
  if (anyFrame_) {
    for (int r = 0; r < ScreenRows; ++r) {
      if (!written[r] && std::memcmp(&grid[r], &lastFrame[r], sizeof grid[r]) != 0)
        ++unwrittenChanges;
    }
  }
  if (anyFrame_ && palette == lastFramePalette_ &&
      std::memcmp(&grid, &lastFrame, sizeof grid) == 0) {
    return;
  }
  anyFrame_ = true;
  ++changedPresents;
  lastFrame = grid;
  lastFramePalette_ = palette;
  if (recordFrames) {
    frames.push_back(grid);
    framePalettes.push_back(palette);
  }
}

void ScriptedBackend::UsePalette(Palette p) {
  paletteCalls.push_back(p);
  palette = p;
}

int ScriptedBackend::ReadKey() {
  // Runs before the empty check, so the callback can still supply the key.
  if (onKeyWait) onKeyWait(*this);
  if (keys_.empty()) return EndOfInputKey;
  PendingKey next = keys_.front();
  keys_.pop_front();
  // A key due at 3 s moves a clock at 1 s to 3 s; an earlier key leaves it alone.
  now_ = std::max(now_, next.at);
  ++keysRead;
  return next.key;
}

bool ScriptedBackend::WaitForKeyDown(std::optional<Nanos> deadline) {
  // Keys that arrived before the wait began do not end it.
  auto fresh =
      std::find_if(keys_.begin(), keys_.end(), [&](const PendingKey& k) { return k.at > now_; });
  // A key due exactly at the deadline still counts. It stays queued for ReadKey.
  if (fresh != keys_.end() && (!deadline || fresh->at <= *deadline)) {
    now_ = fresh->at;
    return true;
  }
  // A deadline already past must not turn the clock back; with none, the clock stays put.
  if (deadline) now_ = std::max(now_, *deadline);
  return false;
}

void ScriptedBackend::SleepUntil(Nanos deadline) {
  if (deadline <= now_) return;
  sleeps.push_back(deadline - now_);
  now_ = deadline;
}

void ScriptedBackend::StartTone(int hertz, Nanos duration) {
  tones.push_back({now_, hertz, duration});
}

// Keys scheduled after the present moment survive.
void ScriptedBackend::DiscardTypeahead() {
  if (!keysFromTerminal) return;
  while (!keys_.empty() && keys_.front().at <= now_) keys_.pop_front();
}

void ScriptedBackend::Finish(int row, int column) {
  finished = true;
  finishRow = row;
  finishColumn = column;
}

void ScriptedBackend::WritePlain(const char* text, std::size_t length) {
  plainOutput.append(text, length);
}
