// The random source: seeding from the time of day and the generator's sequence.
#include "app/random_source.h"

#include <gtest/gtest.h>

namespace {

TEST(RandomSource, SeedAtNoonGivesTheKnownStateAndFirstValue) {
  RandomSource random;
  random.SeedFromTime(12, 0, 0, 0);
  EXPECT_EQ(random.state, 5825792u);
  const float first = random.RandomUniform();
  EXPECT_EQ(first, 9236419.0f / 16777216.0f);
  EXPECT_EQ(RollDie(first, 5), 2);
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
  EXPECT_EQ(RollDie(16777215.0f / 16777216.0f, 10), 9);
  EXPECT_EQ(RollDie(0.0f, 5), 0);
  RandomSource random;
  random.SeedFromTime(7, 30, 15, 42);
  for (int i = 0; i < 1 << 24; ++i) {
    const float v = random.RandomUniform();
    ASSERT_GE(v, 0.0f);
    ASSERT_LT(v, 1.0f);
  }
}

}  // namespace
