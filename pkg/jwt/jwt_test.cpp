#include "pkg/jwt/jwt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/jwt/test_token.h"

namespace vusk::jwt {
namespace {

using testing::Base64URL;
using testing::UnsignedToken;

TEST(Parse, ReadsTheClaimsWithoutCheckingSignatureOrExpiry) {
  auto [p, err] = Parse(UnsignedToken(
      R"({"exp":1500000000.9,"ext":{"team":"t1","n":2,"o":{"a":[1]}},"imp":true,"sub":"u-1"})"));
  ASSERT_EQ(err, nullptr) << err->Message();
  EXPECT_EQ(p.Exp.UnixSeconds(), 1500000000) << "the fraction is dropped";
  EXPECT_EQ(p.Exp.Nanosecond(), 0);
  ASSERT_TRUE(p.Ext.has_value());
  EXPECT_EQ(*p.Ext,
            (std::map<std::string, std::string>{{"n", "2"}, {"o", R"({"a":[1]})"}, {"team", R"("t1")"}}));
  EXPECT_TRUE(p.Imp);
  EXPECT_EQ(p.Sub, "u-1");

  auto [empty, err2] = Parse(UnsignedToken("{}", R"({"alg":"none"})"));
  ASSERT_EQ(err2, nullptr);
  EXPECT_TRUE(empty.Exp.IsZero());
  EXPECT_FALSE(empty.Ext.has_value());
  EXPECT_FALSE(empty.Imp);
  EXPECT_EQ(empty.Sub, "");
}

TEST(Parse, Failures) {
  struct Case {
    std::string token;
    std::string failure;
  };
  const std::string h = Base64URL(R"({"alg":"RS256"})");
  const std::vector<Case> cases = {
      {"nodots", "parsing token: token contains an invalid number of segments"},
      {UnsignedToken("{}") + ".x", "parsing token: token contains an invalid number of segments"},
      {"!!." + Base64URL("{}") + ".s", "parsing token: the header is not a base64url-encoded JSON object"},
      {h + "." + Base64URL("{}") + "==.s",
       "parsing token: the payload is not a base64url-encoded JSON object"},
      {UnsignedToken("[1,2]"), "parsing token: the payload is not a base64url-encoded JSON object"},
      {UnsignedToken("{\"exp\":"), "parsing token: the payload is not a base64url-encoded JSON object"},
      {UnsignedToken("{}", R"({"typ":"JWT"})"), "parsing token: signing method (alg) is unspecified"},
      {UnsignedToken("{}", R"({"alg":"XY999"})"), "parsing token: signing method (alg) is unavailable"},
      {UnsignedToken(R"({"exp":"1500000000"})"), "exp is not a float64"},
      {UnsignedToken(R"({"exp":null})"), "exp is not a float64"},
      {UnsignedToken(R"({"ext":[1]})"), "ext is not a map"},
      {UnsignedToken(R"({"imp":"true"})"), "imp is not a bool"},
      {UnsignedToken(R"({"sub":5})"), "sub is not a string"},
      {UnsignedToken(R"({"sub":5,"exp":"x"})"), "exp is not a float64"},  // checked in this order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    auto [p, err] = Parse(c.token);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message(), c.failure);
  }
}

TEST(Parse, ExpiryOutsideTheCalendarIsHeldAtItsEnds) {
  auto [late, err] = Parse(UnsignedToken(R"({"exp":1e300})"));
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(late.Exp.UnixSeconds(), 253402300799);
  auto [early, err2] = Parse(UnsignedToken(R"({"exp":-1e300})"));
  ASSERT_EQ(err2, nullptr);
  EXPECT_TRUE(early.Exp.IsZero());
}

// The margins of the two renewals: a link made for an upload needs an hour, a download's next
// backend request a minute.
TEST(NeedsRenewal, ATokenIsRenewedWhenUnreadableWithoutExpiryOrWithinTheMargin) {
  const base::Time now = base::Time::Unix(1767225600);
  auto expiringIn = [&](int64_t seconds) {
    return UnsignedToken(R"({"exp":)" + std::to_string(now.UnixSeconds() + seconds) + "}");
  };
  struct Case {
    std::string token;
    std::chrono::nanoseconds margin;
    bool renew;
  };
  const std::vector<Case> cases = {
      {expiringIn(59 * 60), std::chrono::hours(1), true},
      {expiringIn(61 * 60), std::chrono::hours(1), false},
      {expiringIn(59), std::chrono::seconds(60), true},
      {expiringIn(60), std::chrono::seconds(60), false},
      {expiringIn(61), std::chrono::seconds(60), false},
      {expiringIn(-1), std::chrono::seconds(0), true},
      {UnsignedToken(R"({"sub":"u"})"), std::chrono::seconds(60), true},
      {"", std::chrono::seconds(60), true},
      {"not.a.token", std::chrono::hours(1), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NeedsRenewal(c.token, now, c.margin), c.renew) << c.token << " margin " << c.margin.count();
  }
}

}  // namespace
}  // namespace vusk::jwt
