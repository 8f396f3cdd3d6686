#pragma once

// Test helper: tokens that Parse reads, made from their claims.

#include <cstdint>
#include <string>
#include <string_view>

namespace vusk::jwt::testing {

inline std::string Base64URL(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3f]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3f]);
  return out;
}

// A token with these claims (JSON object text), this header and a dummy signature.
inline std::string UnsignedToken(std::string_view claims,
                                 std::string_view header = R"({"alg":"HS256","typ":"JWT"})") {
  return Base64URL(header) + "." + Base64URL(claims) + ".c2ln";
}

// A token that expires at Unix second exp.
inline std::string TokenExpiringAt(int64_t exp) {
  return UnsignedToken(R"({"sub":"u1","exp":)" + std::to_string(exp) + "}");
}

}  // namespace vusk::jwt::testing
