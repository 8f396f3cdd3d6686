#include "pkg/jwt/jwt.h"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

namespace vusk::jwt {

namespace {

using nlohmann::json;

// base64url without padding, as tokens carry their parts.
std::optional<std::string> DecodeSegment(std::string_view seg) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  if (seg.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(seg.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : seg) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Leftover bits of the last character must be zero, so one text has one decoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<json> DecodeObject(std::string_view seg) {
  auto raw = DecodeSegment(seg);
  if (!raw) return std::nullopt;
  json j = json::parse(*raw, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

bool KnownAlgorithm(const std::string& alg) {
  static const std::array<const char*, 13> known = {"HS256", "HS384", "HS512", "RS256", "RS384",
                                                    "RS512", "PS256", "PS384", "PS512", "ES256",
                                                    "ES384", "ES512", "none"};
  for (const char* k : known) {
    if (alg == k) return true;
  }
  return false;
}

base::FailurePtr ParseFailure(const std::string& text) { return base::NewFailure("parsing token: " + text); }

// Times past these ends cannot be shown as a date; an "exp" beyond them is held at the end.
constexpr double kMinUnix = static_cast<double>(base::Time::kZeroUnix);
constexpr double kMaxUnix = 253402300799.0;  // 9999-12-31 23:59:59 UTC

}  // namespace

base::Result<Payload> Parse(std::string_view token) {
  Payload p;
  size_t dot1 = token.find('.');
  size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
    return {p, ParseFailure("token contains an invalid number of segments")};
  }
  auto header = DecodeObject(token.substr(0, dot1));
  if (!header) return {p, ParseFailure("the header is not a base64url-encoded JSON object")};
  auto claims = DecodeObject(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!claims) return {p, ParseFailure("the payload is not a base64url-encoded JSON object")};
  auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string()) {
    return {p, ParseFailure("signing method (alg) is unspecified")};
  }
  if (!KnownAlgorithm(alg->get<std::string>())) {
    return {p, ParseFailure("signing method (alg) is unavailable")};
  }

  if (auto it = claims->find("exp"); it != claims->end()) {
    if (!it->is_number()) return {Payload{}, base::NewFailure("exp is not a float64")};
    double exp = std::trunc(it->get<double>());
    exp = std::fmin(std::fmax(exp, kMinUnix), kMaxUnix);
    p.Exp = base::Time::Unix(static_cast<int64_t>(exp)).Local();
  }
  if (auto it = claims->find("ext"); it != claims->end()) {
    if (!it->is_object()) return {Payload{}, base::NewFailure("ext is not a map")};
    std::map<std::string, std::string> ext;
    for (auto& [k, v] : it->items()) ext.emplace(k, v.dump());
    p.Ext = std::move(ext);
  }
  if (auto it = claims->find("imp"); it != claims->end()) {
    if (!it->is_boolean()) return {Payload{}, base::NewFailure("imp is not a bool")};
    p.Imp = it->get<bool>();
  }
  if (auto it = claims->find("sub"); it != claims->end()) {
    if (!it->is_string()) return {Payload{}, base::NewFailure("sub is not a string")};
    p.Sub = it->get<std::string>();
  }
  return {p, nullptr};
}

bool NeedsRenewal(std::string_view token, base::Time now, std::chrono::nanoseconds margin) {
  auto [claims, err] = Parse(token);
  return err || claims.Exp.IsZero() || claims.Exp.Before(now.Add(margin));
}

}  // namespace vusk::jwt
