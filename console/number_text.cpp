#include "console/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Every finite float widened to double is printed exactly by "%.120e": its longest exact
// decimal expansion (the smallest subnormal) has 105 significant digits.
constexpr int ExactDigits = 120;

struct Rounded {
  char digits[8] = {};  // d1 ... dn, n = 1..7, no trailing zeros
  int count = 0;        // n
  int point = 0;        // p: the value is 0.d1...dn times ten to the p
};

// Seven significant digits of a nonzero magnitude, the eighth digit of the exact value
// deciding: 5 or more adds one unit in the seventh place.
Rounded RoundToSeven(double magnitude) {
  char buffer[ExactDigits + 16];
  std::snprintf(buffer, sizeof buffer, "%.*e", ExactDigits, magnitude);
  // buffer is "d.ddd...e[+-]xx"
  char eight[8];
  eight[0] = buffer[0];
  std::memcpy(eight + 1, buffer + 2, 7);
  const char* exponentText = std::strchr(buffer, 'e');
  int point = std::atoi(exponentText + 1) + 1;

  long kept = 0;
  for (int i = 0; i < 7; ++i) kept = kept * 10 + (eight[i] - '0');
  if (eight[7] >= '5') ++kept;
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
  int exponent = r.point - 1;
  char tail[16];
  std::snprintf(tail, sizeof tail, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return text + tail;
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

  const Rounded r = RoundToSeven(std::fabs(static_cast<double>(value)));
  const bool scientific = r.point > 7 || r.point - r.count < -7;
  return sign + (scientific ? Scientific(r) : Plain(r));
}

std::string PrintForm(float value) {
  return NumberText(value) + " ";
}
