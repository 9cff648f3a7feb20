/*
 * Keeps one 24-bit state that seeding partly replaces and each draw advances, so equal states give
 * equal sequences.
 */
#include "team/random_source.h"

#include <cmath>
#include <cstring>
#include <ctime>

void RandomSource::SeedFromTime(int hours, int minutes, int seconds, int hundredths) {
  const double counted = ((hours * 60.0 + minutes) * 60.0 + seconds) * 100.0 + hundredths;
  const float secondsSinceMidnight = static_cast<float>(counted / 100.0);
  const double widened = secondsSinceMidnight;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &widened, sizeof bits);
  const std::uint32_t w3 = static_cast<std::uint32_t>(bits >> 48) & 0xFFFF;
  const std::uint32_t w2 = static_cast<std::uint32_t>(bits >> 32) & 0xFFFF;
  const std::uint32_t x = w3 ^ w2;
  // The low byte of the old state survives, and the 16 mixed bits fill bits 8 to 23, keeping the
  // state below 2^24.
  state = (state & 0xFF) | (x << 8);
}

void RandomSource::SeedFromClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  SeedFromTime(local.tm_hour, local.tm_min, local.tm_sec,
               static_cast<int>(now.tv_nsec / 10'000'000));
}

float RandomSource::RandomUniform() {
  // The product can exceed 32 bits, so it is formed in 64 before the modulus.
  state = static_cast<std::uint32_t>((static_cast<std::uint64_t>(state) * 16598013u + 12820163u) %
                                     16777216u);
  // A float holds every 24-bit integer exactly, so the result cannot round up to 1.
  return static_cast<float>(state) / 16777216.0f;
}

int RandomSource::Below(int n) {
  return static_cast<int>(std::floor(static_cast<double>(RandomUniform()) * n));
}
