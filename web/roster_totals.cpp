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
  // Carries up: digits 0..2^32-1, the top one signed.
  const auto carry = [&d] {
    for (std::size_t i = 0; i + 1 < d.size(); ++i) {
      const std::int64_t up = d[i] >> DigitBits;
      d[i] -= up * (std::int64_t{1} << DigitBits);
      d[i + 1] += up;
    }
  };
  carry();
  const bool negative = d.back() < 0;
  if (negative) {  // the digits of the magnitude
    for (std::int64_t& digit : d) digit = -digit;
    carry();
  }
  int top = static_cast<int>(d.size()) - 1;
  while (top >= 0 && d[top] == 0) --top;
  if (top < 0) return 0;
  // The two highest digits, with a 1 at their foot when anything below them is not 0: the
  // conversion to float rounds that once, ties to even, as it would the whole magnitude.
  auto head = static_cast<std::uint64_t>(d[top]) << DigitBits;
  if (top > 0) head |= static_cast<std::uint64_t>(d[top - 1]);
  for (int i = 0; i + 1 < top; ++i) head |= d[i] != 0;
  const float magnitude =
      std::ldexp(static_cast<float>(head), (top - 1) * DigitBits + UnitExponent);
  return negative ? -magnitude : magnitude;
}

std::string TotalsLine(int teams, float cost, float amvp) {
  return "Teams = " + PrintForm(static_cast<float>(teams)) + "    Cost = " + PrintForm(cost) +
         "    AMVP = " + PrintForm(amvp);
}
