// The terminal backend's pacing on the scripted backend's fake clock: the real frame pacer
// decides which presented states reach the terminal, and each one written is kept with its
// moment and the renderer's bytes for it.
#pragma once

#include <string>
#include <vector>

#include "pacing/frame_pacer.h"
#include "support/scripted_backend.h"
#include "terminal/renderer.h"

class PacedBackend : public ScriptedBackend, private FramePacer::Display {
 public:
  struct Written {
    Nanos at;
    Grid grid;
    Palette palette;
    std::string bytes;
  };

  void Present(const Grid& grid, RowSet written) override;
  void UsePalette(Palette palette) override;
  int ReadKey() override;
  bool WaitForKeyDown(std::optional<Nanos> deadline) override;
  Nanos Now() override { return pacer_.Now(); }
  void SleepUntil(Nanos deadline) override { pacer_.DelayUntil(deadline); }
  void StartTone(int hertz, Nanos duration) override;
  void Finish(int row, int column) override;
  void WritePlain(const char* text, std::size_t length) override;

  // A Linux console sounds tones, and the screen is brought up to date for each; a
  // pseudo-terminal has no speaker.
  bool speaker = false;
  std::vector<Written> written;

 private:
  // The scripted backend's fake clock, for the pacer.
  struct FakeClock final : FramePacer::Clock {
    explicit FakeClock(ScriptedBackend& b) : backend(&b) {}
    Nanos Now() const override { return backend->ScriptedBackend::Now(); }
    ScriptedBackend* backend;
  };
  // Nothing cuts a wait short.
  bool WaitUntil(Nanos deadline) override {
    ScriptedBackend::SleepUntil(deadline);
    return true;
  }
  bool WriteLatest() override;

  FakeClock clock_{*this};
  FramePacer pacer_{clock_, *this};
  Renderer renderer_;
  Grid latest_{};         // the grid of each frame written, for the benchmarks to look at
  bool newLook_ = false;  // the palette changed: the same grid is a new frame
};
