#include "pkg/misc/misc.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>

#include "pkg/jwt/jwt.h"

namespace vusk::misc {

namespace {

constexpr int64_t kCodePackageTokenBlank = 0x40034;
constexpr int64_t kCodeTokenUnparsable = 0x5002;
constexpr int64_t kCodePackageTokenExpired = 0x4004f;

std::string FormatOffset(int offset) {
  char sign = offset < 0 ? '-' : '+';
  int abs = std::abs(offset);
  return fmt::format("{}{:02}{:02}", sign, abs / 3600, abs / 60 % 60);
}

// The zone's abbreviation at t: the local zone's when t is shown in the local offset.
std::string ZoneName(const base::Time& t) {
  time_t sec = static_cast<time_t>(t.UnixSeconds());
  struct tm tm {};
  if (localtime_r(&sec, &tm) != nullptr && tm.tm_gmtoff == t.Offset() && tm.tm_zone != nullptr &&
      tm.tm_zone[0] != '\0') {
    return tm.tm_zone;
  }
  if (t.Offset() == 0) return "UTC";
  return FormatOffset(t.Offset());
}

}  // namespace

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

std::string TimeString(const base::Time& t) {
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.Year(), t.Month(), t.Day(), t.Hour(),
                                t.Minute(), t.Second());
  if (int ns = t.Nanosecond(); ns != 0) {
    std::string frac = fmt::format("{:09}", ns);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  return out + " " + FormatOffset(t.Offset()) + " " + ZoneName(t);
}

errors::ErrorPtr ValidatePackageToken(std::string_view packageToken) {
  if (packageToken.empty()) return errors::New("package token is blank", kCodePackageTokenBlank);
  auto [payload, err] = jwt::Parse(packageToken);
  if (err) return errors::New("failed to parse package token: " + err->Message(), kCodeTokenUnparsable);
  if (base::Time::Now().After(payload.Exp)) {
    return errors::New("package token has expired (" + TimeString(payload.Exp) + ")",
                       kCodePackageTokenExpired);
  }
  return nullptr;
}

bool StringSlicesEqual(const std::vector<std::string>& x, const std::vector<std::string>& y) {
  return x == y;
}

}  // namespace vusk::misc
