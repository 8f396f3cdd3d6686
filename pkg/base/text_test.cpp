/*
 * Compares ToIso8601 with exact texts from a table and checks StringSlicesEqual on small vectors.
 * The table mixes whole days, single units and fractions, so it pins down which parts are left out
 * at zero and the six decimals of the seconds. The two tests share no data.
 */
#include "pkg/base/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vusk::base {
namespace {

using namespace std::chrono_literals;

TEST(ToIso8601, Forms) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{0s, "T0S"},
                                         {24h, "P1D"},
                                         {25h, "P1DT1H"},
                                         {48h + 5s, "P2DT5.000000S"},
                                         {61s, "T1M1.000000S"},
                                         {90s, "T1M30.000000S"},
                                         {90min, "T1H30M"},
                                         {10s, "T10.000000S"},
                                         {1500ms, "T1.500000S"},
                                         {24h + 30min + 250ms, "P1DT30M0.250000S"}}) {
    // The count in nanoseconds tells which table entry failed.
    EXPECT_EQ(ToIso8601(c.d), c.want) << c.d.count();
  }
}

// Covers empty input, swapped order and a vector that is a prefix of the other.
TEST(StringSlicesEqual, ByPosition) {
  using V = std::vector<std::string>;
  EXPECT_TRUE(StringSlicesEqual(V{}, V{}));
  EXPECT_TRUE(StringSlicesEqual(V{"a", "b"}, V{"a", "b"}));
  EXPECT_FALSE(StringSlicesEqual(V{"a", "b"}, V{"b", "a"}));
  EXPECT_FALSE(StringSlicesEqual(V{"a"}, V{"a", "a"}));
}

}  // namespace
}  // namespace vusk::base
