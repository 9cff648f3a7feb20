// The time of day a run starts at, as a host may give it instead of the clock's.
#pragma once

#include <optional>
#include <string_view>

struct TimeOfDay {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int hundredths = 0;
};

// "HH:MM:SS.cc": two digits each, hours 00-23, minutes and seconds 00-59, hundredths 00-99.
// Anything else gives none.
std::optional<TimeOfDay> ParseTimeOfDay(std::string_view text);
