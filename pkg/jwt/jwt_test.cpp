#include "pkg/jwt/jwt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vusk::jwt {
namespace {

std::string B64Url(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  return out;
}

std::string Token(std::string_view payload, std::string_view header = R"({"alg":"HS256","typ":"JWT"})") {
  return B64Url(header) + "." + B64Url(payload) + ".c2lnbmF0dXJl";
}

TEST(Parse, ReadsTheClaimsWithoutCheckingSignatureOrExpiry) {
  auto [p, err] =
      Parse(Token(R"({"exp":1500000000.9,"ext":{"team":"t1","n":2,"o":{"a":[1]}},"imp":true,"sub":"u-1"})"));
  ASSERT_EQ(err, nullptr) << err->Message();
  EXPECT_EQ(p.Exp.UnixSeconds(), 1500000000) << "the fraction is dropped";
  EXPECT_EQ(p.Exp.Nanosecond(), 0);
  ASSERT_TRUE(p.Ext.has_value());
  EXPECT_EQ(*p.Ext,
            (std::map<std::string, std::string>{{"n", "2"}, {"o", R"({"a":[1]})"}, {"team", R"("t1")"}}));
  EXPECT_TRUE(p.Imp);
  EXPECT_EQ(p.Sub, "u-1");

  auto [empty, err2] = Parse(Token("{}", R"({"alg":"none"})"));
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
  const std::string h = B64Url(R"({"alg":"RS256"})");
  const std::vector<Case> cases = {
      {"nodots", "parsing token: token contains an invalid number of segments"},
      {Token("{}") + ".x", "parsing token: token contains an invalid number of segments"},
      {"!!." + B64Url("{}") + ".s", "parsing token: the header is not a base64url-encoded JSON object"},
      {h + "." + B64Url("{}") + "==.s", "parsing token: the payload is not a base64url-encoded JSON object"},
      {Token("[1,2]"), "parsing token: the payload is not a base64url-encoded JSON object"},
      {Token("{\"exp\":"), "parsing token: the payload is not a base64url-encoded JSON object"},
      {Token("{}", R"({"typ":"JWT"})"), "parsing token: signing method (alg) is unspecified"},
      {Token("{}", R"({"alg":"XY999"})"), "parsing token: signing method (alg) is unavailable"},
      {Token(R"({"exp":"1500000000"})"), "exp is not a float64"},
      {Token(R"({"exp":null})"), "exp is not a float64"},
      {Token(R"({"ext":[1]})"), "ext is not a map"},
      {Token(R"({"imp":"true"})"), "imp is not a bool"},
      {Token(R"({"sub":5})"), "sub is not a string"},
      {Token(R"({"sub":5,"exp":"x"})"), "exp is not a float64"},  // checked in this order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    auto [p, err] = Parse(c.token);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message(), c.failure);
  }
}

TEST(Parse, ExpiryOutsideTheCalendarIsHeldAtItsEnds) {
  auto [late, err] = Parse(Token(R"({"exp":1e300})"));
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(late.Exp.UnixSeconds(), 253402300799);
  auto [early, err2] = Parse(Token(R"({"exp":-1e300})"));
  ASSERT_EQ(err2, nullptr);
  EXPECT_TRUE(early.Exp.IsZero());
}

}  // namespace
}  // namespace vusk::jwt
