#include "pkg/misc/misc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/zone_guard.h"

namespace vusk::misc {
namespace {

using namespace std::chrono_literals;

using test::ZoneGuard;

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

TEST(ValidatePackageToken, Outcomes) {
  ZoneGuard zone("UTC0");
  struct Case {
    std::string token;
    int64_t code;  // 0: accepted
    std::string text;
  };
  const std::string header = "eyJhbGciOiJIUzI1NiJ9.";
  const base::Time kNow = base::Time::Unix(1767225600);  // 2026-01-01, on the caller's clock
  for (const Case& c : std::vector<Case>{
           {"", errors::kCodePackageTokenBlank, "package token is blank"},
           {"nodots", errors::kCodeBackendParseJWT,
            "failed to parse package token: parsing token: token contains an invalid number of segments"},
           {header + "eyJleHAiOjE1MDAwMDAwMDB9.c2ln", errors::kCodePackageTokenExpired,
            "package token has expired (2017-07-14 02:40:00 +0000 UTC)"},
           {header + "eyJzdWIiOiJ1In0.c2ln", errors::kCodePackageTokenExpired,
            "package token has expired (0001-01-01 00:00:00 +0000 UTC)"},
           {header + "eyJleHAiOjQxMDI0NDQ4MDB9.c2ln", 0, ""},  // expires in 2100
           {header + "eyJleHAiOjE3NjcyMjU2MDF9.c2ln", 0, ""},  // a second after the caller's now
           {header + "eyJleHAiOjE3NjcyMjU1OTl9.c2ln", errors::kCodePackageTokenExpired,
            "package token has expired (2025-12-31 23:59:59 +0000 UTC)"},  // a second before it
       }) {
    SCOPED_TRACE(c.token);
    auto err = ValidatePackageToken(c.token, kNow);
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
