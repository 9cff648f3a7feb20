#include "console/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

struct Rounded {
  char digits[8] = {};  // d1 ... dn, n = 1..7, no trailing zeros
  int count = 0;        // n
  int point = 0;        // p: the value is 0.d1...dn times ten to the p
};

// The first eight significant digits of a positive finite float's exact decimal expansion
// (zeros past its end), and its point. A float is m times two to the e; for e < 0 that is
// m times five to the -e over ten to the -e, so its digits are those of a whole number of at
// most 112 digits (370 bits), worked out here in limbs of 32 bits.
struct Leading {
  char digits[8];
  int point;
};

Leading LeadingDigits(float magnitude) {
  std::uint32_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int field = static_cast<int>((bits >> 23) & 0xFF);
  std::uint32_t m = bits & 0x7FFFFF;
  int e = -149;
  if (field != 0) {
    m |= 0x800000;
    e = field - 150;
  }

  std::uint32_t limbs[12] = {m};  // the whole number, lowest limb first
  int count = 1;
  auto multiply = [&](std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (int i = 0; i < count; ++i) {
      carry += std::uint64_t{limbs[i]} * factor;
      limbs[i] = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    if (carry != 0) limbs[count++] = static_cast<std::uint32_t>(carry);
  };
  constexpr std::uint32_t FivePowers[] = {1,       5,        25,        125,       625,
                                          3125,    15625,    78125,     390625,    1953125,
                                          9765625, 48828125, 244140625, 1220703125};
  for (int k = e; k > 0; k -= 31) multiply(std::uint32_t{1} << std::min(k, 31));
  for (int k = -e; k > 0; k -= 13) multiply(FivePowers[std::min(k, 13)]);

  // Nine decimal digits at a time, lowest first.
  constexpr std::uint32_t Billion = 1000000000;
  std::uint32_t nines[13];
  int nineCount = 0;
  while (count > 0) {
    std::uint64_t rest = 0;
    for (int i = count - 1; i >= 0; --i) {
      rest = (rest << 32) | limbs[i];
      limbs[i] = static_cast<std::uint32_t>(rest / Billion);
      rest %= Billion;
    }
    nines[nineCount++] = static_cast<std::uint32_t>(rest);
    while (count > 0 && limbs[count - 1] == 0) --count;
  }

  char text[13 * 9];
  int length = 0;
  for (int i = nineCount - 1; i >= 0; --i) {
    char group[9];
    std::uint32_t n = nines[i];
    for (int d = 8; d >= 0; --d) {
      group[d] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    int from = 0;
    if (i == nineCount - 1) {
      while (from < 8 && group[from] == '0') ++from;
    }
    std::memcpy(text + length, group + from, 9 - from);
    length += 9 - from;
  }

  Leading leading;
  std::fill(std::begin(leading.digits), std::end(leading.digits), '0');
  std::memcpy(leading.digits, text, std::min(length, 8));
  leading.point = length - (e < 0 ? -e : 0);
  return leading;
}

// Seven significant digits of a nonzero magnitude, the eighth digit of the exact value
// deciding: 5 or more adds one unit in the seventh place.
Rounded RoundToSeven(float magnitude) {
  const Leading eight = LeadingDigits(magnitude);
  int point = eight.point;

  long kept = 0;
  for (int i = 0; i < 7; ++i) kept = kept * 10 + (eight.digits[i] - '0');
  if (eight.digits[7] >= '5') ++kept;
  if (kept == 10000000) {
    kept = 1000000;
    ++point;
  }

  Rounded r;
  r.point = point;
  for (int i = 6; i >= 0; --i) {
    r.digits[i] = static_cast<char>('0' + kept % 10);
    kept /= 10;
  }
  r.count = 7;
  while (r.count > 1 && r.digits[r.count - 1] == '0') --r.count;
  return r;
}

std::string Scientific(const Rounded& r) {
  std::string text(1, r.digits[0]);
  if (r.count > 1) {
    text += '.';
    text.append(r.digits + 1, r.count - 1);
  }
  // A float's exponent has two digits at most: 38 up, 45 down.
  const int exponent = r.point - 1;
  const int size = std::abs(exponent);
  text += 'E';
  text += exponent < 0 ? '-' : '+';
  text += static_cast<char>('0' + size / 10);
  text += static_cast<char>('0' + size % 10);
  return text;
}

std::string Plain(const Rounded& r) {
  const std::string digits(r.digits, r.count);
  if (r.point <= 0) return "." + std::string(-r.point, '0') + digits;
  if (r.point < r.count) return digits.substr(0, r.point) + "." + digits.substr(r.point);
  return digits + std::string(r.point - r.count, '0');
}

}  // namespace

std::string NumberText(float value) {
  if (value == 0) return " 0";  // negative zero too
  const std::string sign = std::signbit(value) ? "-" : " ";
  // No amount of the program is ever infinite or undefined; keep such a value readable.
  if (std::isinf(value)) return sign + "INF";
  if (std::isnan(value)) return sign + "NAN";

  const Rounded r = RoundToSeven(std::fabs(value));
  const bool scientific = r.point > 7 || r.point - r.count < -7;
  return sign + (scientific ? Scientific(r) : Plain(r));
}

std::string PrintForm(float value) {
  return NumberText(value) + " ";
}
