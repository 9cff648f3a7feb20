#include "web/roster_totals.h"

#include <cmath>

#include "console/number_text.h"

namespace {

constexpr int UnitExponent = -149;  // the smallest subnormal float is 2^-149
constexpr int MantissaBits = 24;
constexpr int DigitBits = 32;

}  // namespace

void ExactSum::Add(float value) {
  plain_ += value;
  if (!std::isfinite(value)) {
    finite_ = false;
    return;
  }
  if (value == 0) return;
  int exponent = 0;
  const float fraction = std::frexp(std::fabs(value), &exponent);
  // value = mantissa * 2^(shift + UnitExponent), mantissa below 2^24.
  auto mantissa = static_cast<std::int64_t>(std::ldexp(fraction, MantissaBits));
  int shift = exponent - MantissaBits - UnitExponent;
  if (shift < 0) {  // a subnormal: its mantissa holds fewer bits
    mantissa >>= -shift;
    shift = 0;
  }
  const std::int64_t sign = std::signbit(value) ? -1 : 1;
  const int digit = shift / DigitBits;
  const std::int64_t placed = mantissa << (shift % DigitBits);  // below 2^55
  digits_[digit] += sign * (placed & 0xffffffff);
  digits_[digit + 1] += sign * (placed >> DigitBits);
}

float ExactSum::Rounded() const {
  if (!finite_) return plain_;
  std::array<std::int64_t, 10> d = digits_;
  for (std::size_t i = 0; i + 1 < d.size(); ++i) {  // carries up: digits 0..2^32-1, the top signed
    const std::int64_t carry = d[i] >> DigitBits;
    d[i] -= carry * (std::int64_t{1} << DigitBits);
    d[i + 1] += carry;
  }
  const bool negative = d.back() < 0;
  if (negative) {  // the magnitude: digits of -sum
    std::int64_t borrow = 0;
    for (std::int64_t& digit : d) {
      digit = -digit - borrow;
      borrow = 0;
      if (digit < 0) {
        digit += std::int64_t{1} << DigitBits;
        borrow = 1;
      }
    }
  }
  int top = static_cast<int>(d.size()) - 1;
  while (top >= 0 && d[top] == 0) --top;
  if (top < 0) return 0;
  int highest = top * DigitBits + 63 - __builtin_clzll(static_cast<unsigned long long>(d[top]));
  auto bit = [&d](int at) { return at >= 0 && (d[at / DigitBits] >> (at % DigitBits)) & 1; };
  // Below 2^(UnitExponent + 24) every multiple of the unit is a float; above, the 24 bits from
  // the highest are kept and the rest rounds them, ties to even.
  const int low = std::max(0, highest - (MantissaBits - 1));
  std::int64_t mantissa = 0;
  for (int at = highest; at >= low; --at) mantissa = mantissa * 2 + bit(at);
  if (low > 0 && bit(low - 1)) {
    bool beyondHalf = false;
    for (int at = low - 2; at >= 0 && !beyondHalf; --at) beyondHalf = bit(at);
    if (beyondHalf || (mantissa & 1)) ++mantissa;
  }
  const float magnitude = std::ldexp(static_cast<float>(mantissa), low + UnitExponent);
  return negative ? -magnitude : magnitude;
}

std::string TotalsLine(int teams, float cost, float amvp) {
  return "Teams = " + PrintForm(static_cast<float>(teams)) + "    Cost = " + PrintForm(cost) +
         "    AMVP = " + PrintForm(amvp);
}
