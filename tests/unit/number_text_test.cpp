#include "console/number_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Case {
  float value;
  const char* text;
};

TEST(NumberText, KnownValues) {
  const Case cases[] = {
      {0.0f, " 0"},
      {-0.0f, " 0"},
      {1500.0f, " 1500"},
      {-1500.0f, "-1500"},
      {5.0f * 150.0f, " 750"},
      {4850000.0f, " 4850000"},
      {1234.5f, " 1234.5"},
      {0.5f, " .5"},
      {-0.25f, "-.25"},
      {0.1f, " .1"},
      {123.456f, " 123.456"},
      {1234567.5f, " 1234568"},
      {9999999.0f, " 9999999"},
      {10000000.0f, " 1E+07"},
      {12345678.0f, " 1.234568E+07"},
      {16777215.0f, " 1.677722E+07"},
      {0.0000001f, " .0000001"},
      {0.00000015f, " 1.5E-07"},
      {0.0001234f, " .0001234"},
      {0.01f, " .01"},
      // Seven nines carry into an eighth place and move the point.
      {9999999.5f, " 1E+07"},
      {999999.96875f, " 1000000"},
      {-12345678.0f, "-1.234568E+07"},
      {1.0f, " 1"},
      {3.4028235e38f, " 3.402823E+38"},
      {1.4e-45f, " 1.401298E-45"},
      // The float nearest 0.3 lies just below it; seven digits still give .3.
      {0.3f, " .3"},
      // The float nearest 2.0000005 lies below it: its eighth digit is 4.
      {2.0000005f, " 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberText(c.value), c.text) << "value " << c.value;
    EXPECT_EQ(PrintForm(c.value), std::string(c.text) + " ") << "value " << c.value;
  }
}

// ---------------------------------------------------------------------------------------
// An independent formulation: the exact decimal expansion built with long arithmetic from
// the float's bits, then rounded and laid out digit by digit.

// Decimal digits, most significant first, of mantissa * 2^k (k >= 0) or mantissa * 5^-k.
std::string LongProduct(std::uint32_t mantissa, int factor, int times) {
  std::vector<int> little;  // least significant first
  for (std::uint32_t m = mantissa; m != 0; m /= 10) little.push_back(static_cast<int>(m % 10));
  for (int i = 0; i < times; ++i) {
    int carry = 0;
    for (int& d : little) {
      int x = d * factor + carry;
      d = x % 10;
      carry = x / 10;
    }
    while (carry != 0) {
      little.push_back(carry % 10);
      carry /= 10;
    }
  }
  std::string text;
  for (auto it = little.rbegin(); it != little.rend(); ++it) text += static_cast<char>('0' + *it);
  return text;
}

std::string Expected(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 31) != 0;
  const int biased = static_cast<int>((bits >> 23) & 0xFF);
  std::uint32_t mantissa = bits & 0x7FFFFF;
  if (biased == 0 && mantissa == 0) return " 0";
  int k;  // value = mantissa * 2^k
  if (biased == 0) {
    k = -149;
  } else {
    mantissa |= 0x800000;
    k = biased - 150;
  }
  // digits * 10^-scale is the exact magnitude.
  std::string digits = k >= 0 ? LongProduct(mantissa, 2, k) : LongProduct(mantissa, 5, -k);
  int scale = k >= 0 ? 0 : -k;

  // Keep eight digits, round on the eighth, then express as R * 10^t with R of 7 digits.
  int t = static_cast<int>(digits.size()) - 7 - scale;
  std::string eight = (digits + "00000000").substr(0, 8);
  long r = std::stol(eight.substr(0, 7));
  if (eight[7] >= '5') r += 1;
  if (r > 9999999) {
    r /= 10;
    t += 1;
  }
  std::string d = std::to_string(r);
  while (d.size() > 1 && d.back() == '0') {
    d.pop_back();
    t += 1;
  }
  const int before = static_cast<int>(d.size()) + t;  // digits left of the point
  std::string body;
  if (before > 7 || -t > 7) {
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "E%+03d", before - 1);
    body = d.substr(0, 1) + (d.size() > 1 ? "." + d.substr(1) : "") + exponent;
  } else if (t >= 0) {
    body = d + std::string(t, '0');
  } else {
    std::string padded = std::string(std::max(0, -t - static_cast<int>(d.size())), '0') + d;
    body = padded.substr(0, padded.size() + t) + "." + padded.substr(padded.size() + t);
  }
  return (negative ? "-" : " ") + body;
}

// ---------------------------------------------------------------------------------------
// The model: number text as the C library's printf gave it, from the exact expansion that
// "%.120e" prints (the longest, the smallest subnormal's, has 105 significant digits).

std::string PrintfNumberText(float value) {
  if (value == 0) return " 0";
  const std::string sign = std::signbit(value) ? "-" : " ";
  if (std::isinf(value)) return sign + "INF";
  if (std::isnan(value)) return sign + "NAN";
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "%.120e", std::fabs(static_cast<double>(value)));
  char eight[8];
  eight[0] = buffer[0];
  std::memcpy(eight + 1, buffer + 2, 7);
  int point = std::atoi(std::strchr(buffer, 'e') + 1) + 1;
  long kept = 0;
  for (int i = 0; i < 7; ++i) kept = kept * 10 + (eight[i] - '0');
  if (eight[7] >= '5') ++kept;
  if (kept == 10000000) {
    kept = 1000000;
    ++point;
  }
  char digits[8];
  for (int i = 6; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + kept % 10);
    kept /= 10;
  }
  int count = 7;
  while (count > 1 && digits[count - 1] == '0') --count;
  std::string text;
  if (point > 7 || point - count < -7) {
    text = std::string(1, digits[0]) + (count > 1 ? "." + std::string(digits + 1, count - 1) : "");
    char tail[16];
    std::snprintf(tail, sizeof tail, "E%c%02d", point - 1 < 0 ? '-' : '+', std::abs(point - 1));
    text += tail;
  } else {
    const std::string d(digits, count);
    if (point <= 0) {
      text = "." + std::string(-point, '0') + d;
    } else if (point < count) {
      text = d.substr(0, point) + "." + d.substr(point);
    } else {
      text = d + std::string(point - count, '0');
    }
  }
  return sign + text;
}

void ExpectSameAsPrintf(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  ASSERT_EQ(NumberText(value), PrintfNumberText(value)) << "bits " << std::hex << bits;
}

// Every 4093rd positive finite float from the smallest subnormal to the largest, with both
// signs, and 200,000 bit patterns at random: over a million values, on which the printf form
// and the program's own agree to the character.
TEST(NumberText, SameTextAsThePrintfFormOverAMillionFloats) {
  constexpr std::uint32_t LargestFinite = 0x7F7FFFFF;
  constexpr std::uint32_t Sign = 0x80000000u;
  for (std::uint32_t bits = 1; bits <= LargestFinite && !HasFatalFailure(); bits += 4093) {
    ExpectSameAsPrintf(bits);
    ExpectSameAsPrintf(bits | Sign);
  }
  std::mt19937 random(31);
  for (int i = 0; i < 200000 && !HasFatalFailure(); ++i) {
    const std::uint32_t bits = static_cast<std::uint32_t>(random());
    if ((bits & 0x7F800000u) != 0x7F800000u) ExpectSameAsPrintf(bits);  // finite
  }
}

TEST(NumberText, ExpectedFormulationAgreesWithKnownValues) {
  // Guards the test's own formulation before it judges thousands of values.
  EXPECT_EQ(Expected(0.00000015f), " 1.5E-07");
  EXPECT_EQ(Expected(0.0000001f), " .0000001");
  EXPECT_EQ(Expected(9999999.5f), " 1E+07");
  EXPECT_EQ(Expected(-0.25f), "-.25");
  EXPECT_EQ(Expected(1234.5f), " 1234.5");
}

void ExpectAgrees(float value) {
  ASSERT_EQ(NumberText(value), Expected(value)) << "value " << value;
  ASSERT_EQ(NumberText(value), PrintfNumberText(value)) << "value " << value;
}

TEST(NumberText, RandomBitPatterns) {
  std::mt19937 random(20240613);
  for (int i = 0; i < 40000; ++i) {
    std::uint32_t bits = random();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    ExpectAgrees(value);
  }
}

TEST(NumberText, NearTheFormBoundaries) {
  for (float centre : {1e7f, 1e-7f, 1e-8f, 1e6f, 1.0f, 0.1f, 9999999.0f, 999999.96875f}) {
    float up = centre, down = centre;
    for (int i = 0; i < 2000; ++i) {
      ExpectAgrees(up);
      ExpectAgrees(-down);
      up = std::nextafter(up, INFINITY);
      down = std::nextafter(down, 0.0f);
    }
  }
}

TEST(NumberText, EighthDigitFive) {
  // Between 2^22 and 2^23 every float is a whole number or a half, so n + 0.5 is exact and
  // its eighth significant digit is exactly 5.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> whole(1000000, 8388606);
  for (int i = 0; i < 20000; ++i) {
    float value = static_cast<float>(whole(random)) + 0.5f;
    ExpectAgrees(value);
    EXPECT_EQ(NumberText(value), " " + std::to_string(static_cast<long>(value) + 1));
  }
}

}  // namespace
