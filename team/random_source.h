// The program's one pseudo-random source: a 24-bit linear congruential generator.
#pragma once

#include <cstdint>

class RandomSource {
 public:
  static constexpr std::uint32_t InitialState = 327680;

  // Seeds from a time of day given in hours, minutes, seconds and hundredths.
  void SeedFromTime(int hours, int minutes, int seconds, int hundredths);
  // Seeds from the local time of day.
  void SeedFromClock();
  // The next value, from 0 up to but not including 1.
  float RandomUniform();
  // A whole number from 0 to n-1 drawn from the next value: floor(value * n), the product
  // formed exactly before the floor is taken.
  int Below(int n);

  std::uint32_t state = InitialState;
};
