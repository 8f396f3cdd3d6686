/*
 * Checks the exact JSON text of progress stats, comparing whole strings so that key order and
 * float layout both count. The cases sit on both sides of the switch to exponent form: 1e20 is
 * written out and 1e21 is not, 0.000001 is plain and 1.5e-7 is not. 16777217 has no
 * single-precision value and comes out as 16777216.
 */
#include "net/progress/stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vusk::progress {
namespace {

TEST(ProgressStats, WritesKeysInOrderWithShortestFloats) {
  struct Case {
    ProgressStats stats;
    std::string json;
  } cases[] = {
      {{}, R"({"completed":0,"total":0,"eta":0,"speed_bps":0})"},
      {{1048576, 52428800, 12.25f, 33554432.f},
       R"({"completed":1048576,"total":52428800,"eta":12.25,"speed_bps":33554432})"},
      {{-1, 3, 0.1f, 1.5e-7f}, R"({"completed":-1,"total":3,"eta":0.1,"speed_bps":1.5e-7})"},
      {{0, 0, 123.457f, 1e21f}, R"({"completed":0,"total":0,"eta":123.457,"speed_bps":1e+21})"},
      {{0, 0, 1e20f, 0.000001f},
       R"({"completed":0,"total":0,"eta":100000000000000000000,"speed_bps":0.000001})"},
      {{0, 0, -0.f, -2.5e-3f}, R"({"completed":0,"total":0,"eta":-0,"speed_bps":-0.0025})"},
      {{0, 0, 16777217.f, 3.4028235e38f},
       R"({"completed":0,"total":0,"eta":16777216,"speed_bps":3.4028235e+38})"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(MarshalJSON(c.stats, out), nullptr);
    EXPECT_EQ(out, c.json);
  }
  std::string out = "unchanged";
  auto err = MarshalJSON({0, 0, std::numeric_limits<float>::infinity(), 0}, out);
  EXPECT_EQ(base::Message(err), "json: unsupported value: +Inf");
  // Speed is written after ETA, so this fails with the text half built, and out must still keep
  // its old value.
  err = MarshalJSON({0, 0, 0, std::nanf("")}, out);
  EXPECT_EQ(base::Message(err), "json: unsupported value: NaN");
  EXPECT_EQ(out, "unchanged");
}

}  // namespace
}  // namespace vusk::progress
