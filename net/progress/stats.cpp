#include "net/progress/stats.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

namespace vusk::progress {

namespace {

// The float's text as JSON writes a 32-bit float: the fewest digits that read back to the same
// float, laid out plainly from 1e-6 up to below 1e21, else with an exponent without a leading
// zero ("1e-7", "1e+21").
base::FailurePtr AppendFloat32(std::string& out, float f) {
  if (std::isnan(f)) return base::NewFailure("json: unsupported value: NaN");
  if (std::isinf(f))
    return base::NewFailure(f > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific).ptr;
  std::string sci(buf, end);  // "-1.2345e+02": the shortest digits
  float abs = std::fabs(f);
  if (abs != 0 && (abs < 1e-6f || abs >= 1e21f)) {
    size_t n = sci.size();
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') sci.erase(n - 2, 1);
    out += sci;
    return nullptr;
  }
  size_t e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (size_t i = 0; i < e; ++i) {
    if (std::isdigit(static_cast<unsigned char>(sci[i]))) digits.push_back(sci[i]);
  }
  if (std::signbit(f)) out.push_back('-');
  if (exp < 0) {
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exp) + 1) + "." + digits.substr(static_cast<size_t>(exp) + 1);
  }
  return nullptr;
}

}  // namespace

base::FailurePtr MarshalJSON(const ProgressStats& stats, std::string& out) {
  std::string s = "{\"completed\":" + std::to_string(stats.Completed) +
                  ",\"total\":" + std::to_string(stats.Total) + ",\"eta\":";
  if (auto err = AppendFloat32(s, stats.ETA)) return err;
  s += ",\"speed_bps\":";
  if (auto err = AppendFloat32(s, stats.Speed)) return err;
  s += "}";
  out = std::move(s);
  return nullptr;
}

}  // namespace vusk::progress
