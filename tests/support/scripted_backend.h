// A backend for running the program headless: keys come from a script, time from a fake clock
// that only moves when the program waits, and every presented frame can be looked at.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/backend.h"

class ScriptedBackend : public Backend {
 public:
  struct ToneEvent {
    Nanos at;
    int hertz;
    Nanos duration;
  };

  // Keys typed before the program asks for them (already queued when a pause begins).
  void TypeAhead(std::string_view keys);
  // A key typed at a given moment of the fake clock.
  void TypeAt(Nanos at, int key);

  void Present(const Grid& grid, RowSet written) override;
  void UsePalette(Palette palette) override;
  void Offer(const std::vector<Choice>& choices) override { lastOffer = choices; }
  int ReadKey() override;
  bool WaitForKeyDown(std::optional<Nanos> deadline) override;
  Nanos Now() override { return now_; }
  void SleepUntil(Nanos deadline) override;
  void StartTone(int hertz, Nanos duration) override;
  bool Interactive() override { return interactive; }
  void DiscardTypeahead() override;
  void Finish(int row, int column) override;
  void WritePlain(const char* text, std::size_t length) override;

  // Set by the test.
  bool interactive = false;
  // The keys come from a terminal, where DiscardTypeahead drops what was typed ahead; from
  // redirected input (false) nothing is ever dropped.
  bool keysFromTerminal = true;
  bool recordFrames = false;
  // Called each time the program waits for a key, before the key is taken; the test can look
  // at the last presented grid there.
  std::function<void(ScriptedBackend&)> onKeyWait;

  // What happened.
  Grid lastFrame{};
  std::vector<Grid> frames;  // every presented frame that changed something, when recorded
  std::vector<Palette> framePalettes;   // the palette each recorded frame is drawn in
  Palette palette = Palette::Terminal;  // the palette in force
  std::vector<Palette> paletteCalls;    // every UsePalette, in order
  long presents = 0;                    // every Present call
  long changedPresents = 0;             // Present calls that changed something
  RowSet lastWritten;                   // the rows the last Present said were written
  long unwrittenChanges = 0;      // rows that changed though Present did not say they were written
  std::vector<Choice> lastOffer;  // what the latest key wait took
  std::vector<ToneEvent> tones;
  std::vector<Nanos> sleeps;  // the length of every SleepUntil that took time
  long keysRead = 0;
  bool finished = false;
  int finishRow = 0;
  int finishColumn = 0;
  std::string plainOutput;
  std::size_t KeysLeft() const { return keys_.size(); }

 private:
  struct PendingKey {
    Nanos at;
    int key;
  };
  std::deque<PendingKey> keys_;
  Nanos now_ = 1'000'000'000;  // an arbitrary start, away from zero
  bool anyFrame_ = false;
  Palette lastFramePalette_ = Palette::Terminal;
};
