// The random source: seeding from the time of day and the generator's sequence.
#include "team/random_source.h"

#include <gtest/gtest.h>

namespace {

// The states the generator leaves for its largest value (16777215/16777216) and for 0.
constexpr std::uint32_t LastBeforeLargest = 12895468;
constexpr std::uint32_t LastBeforeZero = 13497921;

TEST(RandomSource, SeedAtNoonGivesTheKnownStateAndFirstValue) {
  RandomSource random;
  random.SeedFromTime(12, 0, 0, 0);
  EXPECT_EQ(random.state, 5825792u);
  // Copied before the first draw, so Below works on the same value: 0.5505335 * 5 is about 2.75,
  // cut down to 2.
  RandomSource again = random;
  EXPECT_EQ(random.RandomUniform(), 9236419.0f / 16777216.0f);
  EXPECT_EQ(again.Below(5), 2) << "floor(0.5505335 * 5)";
}

TEST(RandomSource, UnseededFirstValue) {
  RandomSource random;
  EXPECT_EQ(random.state, 327680u);
  EXPECT_NEAR(random.RandomUniform(), 0.7055475, 1e-7);
}

TEST(RandomSource, SeedingKeepsTheLowByte) {
  RandomSource random;
  random.state = 0x1234AB;
  random.SeedFromTime(12, 0, 0, 0);
  // Seeding replaces the upper two bytes with 0x58E5, the noon value, and leaves 0xAB from the
  // earlier state.
  EXPECT_EQ(random.state, 0x58E5ABu);
}

TEST(RandomSource, SeedsDifferAcrossTheDay) {
  RandomSource a, b;
  a.SeedFromTime(0, 0, 0, 1);
  b.SeedFromTime(23, 59, 59, 99);
  EXPECT_NE(a.state, b.state);
  RandomSource midnight;
  midnight.SeedFromTime(0, 0, 0, 0);
  EXPECT_EQ(midnight.state, 0u) << "0.0 has no bits set";
}

TEST(RandomSource, ValuesStayBelowOneAndDiceInRange) {
  struct Edge {
    std::uint32_t state;
    int n;
    int below;
  };
  RandomSource probe;
  // The largest value times 10 is just under 10 and must give 9, not 10, after float rounding; the
  // value 0 must give 0.
  for (const Edge& e : {Edge{LastBeforeLargest, 10, 9}, Edge{LastBeforeZero, 5, 0}}) {
    probe.state = e.state;
    EXPECT_EQ(probe.Below(e.n), e.below) << "from state " << e.state;
  }
  RandomSource random;
  random.SeedFromTime(7, 30, 15, 42);
  // Makes 16777216 draws, as many as there are multiples of 1/16777216 from 0 up to 1. The ASSERT
  // checks stop at the first bad one.
  for (int i = 0; i < 1 << 24; ++i) {
    const float v = random.RandomUniform();
    ASSERT_GE(v, 0.0f);
    ASSERT_LT(v, 1.0f);
  }
}

}  // namespace
