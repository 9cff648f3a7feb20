/*
 * Turns a fixed-width time text into numbers, rejecting it as a whole if any part is wrong.
 */
#include "app/start_time.h"

namespace {

// The two digits at `at`, or -1.
int TwoDigits(std::string_view text, std::size_t at) {
  const char high = text[at];
  const char low = text[at + 1];
  if (high < '0' || high > '9' || low < '0' || low > '9') return -1;
  return (high - '0') * 10 + (low - '0');
}

}  // namespace

std::optional<TimeOfDay> ParseTimeOfDay(std::string_view text) {
  // The length is tested first, which keeps every index here and in TwoDigits within the text.
  if (text.size() != 11 || text[2] != ':' || text[5] != ':' || text[8] != '.') return std::nullopt;
  const TimeOfDay time{TwoDigits(text, 0), TwoDigits(text, 3), TwoDigits(text, 6),
                       TwoDigits(text, 9)};
  // A non-digit pair arrives as -1 and fails its lower bound; two digits cannot exceed 99, so
  // hundredths need no upper one.
  const bool inRange = time.hours >= 0 && time.hours <= 23 && time.minutes >= 0 &&
                       time.minutes <= 59 && time.seconds >= 0 && time.seconds <= 59 &&
                       time.hundredths >= 0;
  if (!inRange) return std::nullopt;
  return time;
}
