// The totals of the page's roster: the teams' Cost and AMVP added up as the program writes
// amounts, each sum rounded once.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// A sum of floats kept exactly (a float is a whole multiple of 2^-149 below 2^128), so that
// its single-precision value is rounded once, however many amounts went in and in whatever
// order.
class ExactSum {
 public:
  void Add(float value);
  // The float nearest the exact sum, ties to even.
  float Rounded() const;

 private:
  // 32-bit digits of the sum in units of 2^-149, least significant first, each holding its
  // carries until Rounded; enough for the largest floats and 2^31 of them.
  std::array<std::int64_t, 10> digits_{};
  bool finite_ = true;
  float plain_ = 0;  // the sum as floats add, for a sum with an infinity or a NaN in it
};

// "Teams =  3     Cost =  13500     AMVP =  37.5 ": the number of teams and the two totals in
// print form, as a sheet's cost line has them.
std::string TotalsLine(int teams, float cost, float amvp);
