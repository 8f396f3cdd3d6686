#include "pkg/jwt/package_token.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/zone_guard.h"

namespace vusk::jwt {
namespace {

using test::ZoneGuard;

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

}  // namespace
}  // namespace vusk::jwt
