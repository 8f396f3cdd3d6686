/*
 * Runs ParseByteSize over a table of accepted texts with their exact values and a table of refused
 * ones, where the failure must carry a message and the value must be 0.
 */
#include "pkg/base/bytesize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vusk::base {
namespace {

TEST(ParseByteSize, Units) {
  // The last two rows sit at the upper edge: 15 is the largest whole count of "e" that fits, and
  // UINT64_MAX needs no unit.
  const std::pair<std::string_view, uint64_t> good[] = {
      {"100MB", 104857600},
      {"5MB", 5242880},
      {"7mb", 7340032},
      {"0", 0},
      {"42", 42},
      {"42b", 42},
      {"42 Byte", 42},
      {"3 k", 3072},
      {"3kB", 3072},
      {"3KB ", 3072},
      {"2kilobytes", 2048},
      {"1Kilo", 1024},
      {"1m", 1048576},
      {"1 megabytes", 1048576},
      {"1GB", 1073741824},
      {"1gigabyte", 1073741824},
      {"1TB", 1099511627776},
      {"1tera", 1099511627776},
      {"1PB", 1125899906842624},
      {"1petabytes", 1125899906842624},
      {"1EB", 1152921504606846976},
      {"15e", 15 * 1152921504606846976ULL},
      {"18446744073709551615", UINT64_MAX},
  };
  for (auto [text, want] : good) {
    auto [got, err] = ParseByteSize(text);
    EXPECT_EQ(err, nullptr) << text << ": " << Message(err);
    EXPECT_EQ(got, want) << text;
  }
  // "16EB" and 18446744073709551616 are both one step too large, the first in the unit loop, the
  // second while reading digits.
  const std::string_view bad[] = {
      "",    "MB",  " 5MB",   "1.5GB", "10Mb", "1Kb",  "1Gb",  "1Tb",   "1Pb",
      "1Eb", "1zb", "1 bits", "1e+3",  "-1",   "16EB", "1exa", "1 M B", "18446744073709551616",
  };
  for (auto text : bad) {
    auto [got, err] = ParseByteSize(text);
    ASSERT_NE(err, nullptr) << text;
    EXPECT_FALSE(err->Message().empty()) << text;
    EXPECT_EQ(got, 0u) << text;
  }
}

}  // namespace
}  // namespace vusk::base
