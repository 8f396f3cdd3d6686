#include "pkg/misc/misc.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>
#include <vector>

namespace vusk::misc {
namespace {

using namespace std::chrono_literals;

// Sets the machine's zone for one test and puts the old one back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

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
    EXPECT_EQ(ToIso8601(c.d), c.want) << c.d.count();
  }
}

TEST(TimeString, DefaultFormWithZoneName) {
  ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(TimeString(base::Time()), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(TimeString(base::Time::Unix(1500000000, 120000000).Local()), "2017-07-14 04:40:00.12 +0200 CEST");
  EXPECT_EQ(TimeString(base::Time::Unix(1500000000, 0, -3 * 3600 - 1800)), "2017-07-13 23:10:00 -0330 -0330");
}

TEST(ValidatePackageToken, Outcomes) {
  ZoneGuard zone("UTC0");
  struct Case {
    std::string token;
    int64_t code;  // 0: accepted
    std::string text;
  };
  const std::string header = "eyJhbGciOiJIUzI1NiJ9.";
  for (const Case& c : std::vector<Case>{
           {"", 0x40034, "package token is blank"},
           {"nodots", 0x5002,
            "failed to parse package token: parsing token: token contains an invalid number of segments"},
           {header + "eyJleHAiOjE1MDAwMDAwMDB9.c2ln", 0x4004f,
            "package token has expired (2017-07-14 02:40:00 +0000 UTC)"},
           {header + "eyJzdWIiOiJ1In0.c2ln", 0x4004f,
            "package token has expired (0001-01-01 00:00:00 +0000 UTC)"},
           {header + "eyJleHAiOjQxMDI0NDQ4MDB9.c2ln", 0, ""},  // expires in 2100
       }) {
    SCOPED_TRACE(c.token);
    auto err = ValidatePackageToken(c.token);
    if (c.code == 0) {
      EXPECT_EQ(err, nullptr);
      continue;
    }
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code(), c.code);
    EXPECT_EQ(err->Message(), c.text);
  }
}

TEST(StringSlicesEqual, ByPosition) {
  using V = std::vector<std::string>;
  EXPECT_TRUE(StringSlicesEqual(V{}, V{}));
  EXPECT_TRUE(StringSlicesEqual(V{"a", "b"}, V{"a", "b"}));
  EXPECT_FALSE(StringSlicesEqual(V{"a", "b"}, V{"b", "a"}));
  EXPECT_FALSE(StringSlicesEqual(V{"a"}, V{"a", "a"}));
}

}  // namespace
}  // namespace vusk::misc
