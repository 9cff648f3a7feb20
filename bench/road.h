// The whole road of one team as a key script, run headless over the scripted backend, and the
// helpers the terminal benchmarks share: figures beside their goals, medians, the clock.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "console/backend.h"
#include "support/road_keys.h"

// The keys that take the road team from the colour question to the end of the run: the
// colour answer, then RoadToEnd.
std::string RoadKeys(char answer);

struct HeadlessRoad {
  std::vector<Grid> frames;            // every presented frame that changed something
  std::vector<Palette> framePalettes;  // the palette each frame is drawn in
  long presents = 0;
  long changedPresents = 0;
  bool finished = false;  // the run ended at its own end, every key read
  int keysLeft = 0;
};

class ScriptedBackend;
HeadlessRoad RecordRoad(const std::string& keys);
// The same on a backend of the caller's (one that paces its frames, say).
HeadlessRoad RecordRoad(const std::string& keys, ScriptedBackend& backend);

using BenchClock = std::chrono::steady_clock;
double Seconds(BenchClock::duration d);
double Median(std::vector<double> values);

// Paths the benchmarks run, set by the build.
std::string ProgramPath();
std::string BaselinePath();
std::string ReplayPath();
std::string FloorPath();
// A program found as the shell finds it; empty when there is none.
std::string FindInPath(const std::string& name);
