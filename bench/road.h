// The whole road of one team as a key script, run headless over the scripted backend, and the
// helpers the terminal benchmarks share: figures beside their goals, medians, the clock.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "console/backend.h"

// The keys that take one team from the colour question to the end of the run, one per
// screen: the colour answer, force level 2, Light Body Armor, no shields, SCDPs then done,
// Elite, no movement mode, a key each for OB, DB, the hit points (kept: not "r"), the total
// cost, the AMVP and the sheet, then no changes, no print and no other team.
inline constexpr std::string_view RoadAfterAnswer =
    "2lnSNeN"  // force 2, light body armor, no shields, SCDPs, Elite, no movement mode
    "      "   // OB, DB, hit points, total cost, AMVP, the sheet
    "Nnn";     // no changes, no printing, no other team
std::string RoadKeys(char answer);  // the answer, then RoadAfterAnswer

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
