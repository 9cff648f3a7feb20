/*
 * Checks the code page 437 mapping in both directions: known pairs first, then a round trip over
 * the codes, then the inputs that do not map one to one.
 */
#include "terminal/cp437.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp437, KnownCharacters) {
  struct Pair {
    int code;
    std::uint32_t unicode;
  };
  const Pair pairs[] = {
      {1, 0x263A},   {3, 0x2665},   {8, 0x25D8},   {10, 0x25D9},  {13, 0x266A},
      {20, 0x00B6},  {27, 0x2190},  {31, 0x25BC},  {'A', 'A'},    {'~', '~'},
      {127, 0x2302}, {128, 0x00C7}, {130, 0x00E9}, {158, 0x20A7}, {176, 0x2591},
      {179, 0x2502}, {201, 0x2554}, {219, 0x2588}, {224, 0x03B1}, {225, 0x00DF},
      {230, 0x00B5}, {249, 0x2219}, {250, 0x00B7}, {254, 0x25A0}, {255, 0x00A0},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.code);
    EXPECT_EQ(UnicodeFromCp437(static_cast<std::uint8_t>(p.code)), p.unicode);
    EXPECT_EQ(Cp437FromUnicode(p.unicode), p.code);
  }
}

TEST(Cp437, EveryCodeComesBackFromItsCodePoint) {
  // Starts at 1 because code 0 shows as a space and would come back as 32.
  for (int code = 1; code < 256; ++code) {
    EXPECT_EQ(Cp437FromUnicode(UnicodeFromCp437(static_cast<std::uint8_t>(code))), code) << code;
  }
}

TEST(Cp437, CodeZeroShowsAsSpace) {
  EXPECT_EQ(UnicodeFromCp437(0), 0x20u);
}

// Two code points can share a code: both 0x263A and 0x01 give 1.
TEST(Cp437, ControlCodePointsStandForThemselves) {
  for (std::uint32_t c : {0x01u, 0x07u, 0x1Bu, 0x1Fu, 0x7Fu})
    EXPECT_EQ(Cp437FromUnicode(c), static_cast<int>(c));
}

TEST(Cp437, CodePointsWithoutACode) {
  // Zero means no code; 0x110000 lies just past the end of Unicode.
  for (std::uint32_t c : {0x0080u, 0x00C0u, 0x20ACu, 0x2588u + 1, 0xFFFDu, 0x1F600u, 0x110000u}) {
    EXPECT_EQ(Cp437FromUnicode(c), 0) << std::hex << c;
  }
}

}  // namespace
