#include "pkg/misc/misc.h"

#include <fmt/format.h>

#include "pkg/base/time.h"
#include "pkg/jwt/jwt.h"

namespace vusk::misc {

std::string ToIso8601(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  auto days = d / hours(24);
  d -= days * hours(24);
  auto h = duration_cast<hours>(d);
  d -= h;
  auto m = duration_cast<minutes>(d);
  d -= m;
  double seconds = duration<double>(d).count();
  if (days == 0 && h.count() == 0 && m.count() == 0 && d.count() == 0) return "T0S";
  std::string out;
  if (days != 0) out += fmt::format("P{}D", days);
  if (h.count() != 0 || m.count() != 0 || d.count() != 0) {
    out += "T";
    if (h.count() != 0) out += fmt::format("{}H", h.count());
    if (m.count() != 0) out += fmt::format("{}M", m.count());
    if (d.count() != 0) out += fmt::format("{:f}S", seconds);
  }
  return out;
}

errors::ErrorPtr ValidatePackageToken(std::string_view packageToken, const base::Time& now) {
  if (packageToken.empty()) return errors::New("package token is blank", errors::kCodePackageTokenBlank);
  auto [payload, err] = jwt::Parse(packageToken);
  if (err)
    return errors::New("failed to parse package token: " + err->Message(), errors::kCodeBackendParseJWT);
  if (now.After(payload.Exp)) {
    return errors::New("package token has expired (" + payload.Exp.String() + ")",
                       errors::kCodePackageTokenExpired);
  }
  return nullptr;
}

bool StringSlicesEqual(const std::vector<std::string>& x, const std::vector<std::string>& y) {
  return x == y;
}

}  // namespace vusk::misc
