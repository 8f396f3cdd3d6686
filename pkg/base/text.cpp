/*
 * Turns durations, errno values and raw bytes into text, and reads durations back. FormatDuration
 * fills a fixed buffer from its end, while ToIso8601 peels off days, hours and minutes and appends
 * from the front. ParseDuration passes refused input through Quote, so control bytes and broken
 * UTF-8 show up as escapes in its failure text. Quote decodes code points, whereas TrimSpace
 * matches the byte patterns of white space at both ends. The functions keep no state between
 * calls.
 */
#include "pkg/base/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace vusk::base {

namespace {

// Writes backwards from the end of a buffer, as the text is built from the smallest unit up.
struct Backwards {
  // The longest text FormatDuration builds, "-2562047h47m16.854775808s" for the lowest count,
  // takes 25 of these bytes, and Put relies on that room.
  char buf[32];
  // Index of the first byte written so far; the text runs from here to the end of buf.
  int w = sizeof buf;
  void Put(char c) { buf[--w] = c; }
  void Put(const char* s) {
    for (int n = static_cast<int>(std::char_traits<char>::length(s)); n > 0; --n) Put(s[n - 1]);
  }
  // The fraction of v / 10^prec without trailing zeros (and without a point when none is left);
  // returns v / 10^prec.
  uint64_t Frac(uint64_t v, int prec) {
    // The lowest digit comes first, so zeros are dropped until a non-zero digit turns up and kept
    // from then on: 1050 with prec 3 writes ".05" and returns 1.
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      int digit = static_cast<int>(v % 10);
      print = print || digit != 0;
      if (print) Put(static_cast<char>('0' + digit));
      v /= 10;
    }
    if (print) Put('.');
    return v;
  }
  void Int(uint64_t v) {
    // The body runs once even for zero, which gives the "0s" in "1m0s".
    do {
      Put(static_cast<char>('0' + v % 10));
      v /= 10;
    } while (v > 0);
  }
  std::string Text() const { return std::string(buf + w, sizeof buf - static_cast<size_t>(w)); }
};

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  bool neg = n < 0;
  // Adding 1 before negating keeps the lowest int64_t in range, since its own negation does not
  // fit the type.
  uint64_t u = neg ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  if (u == 0) return "0s";
  Backwards out;
  if (u < 1000000000ULL) {
    int prec;
    if (u < 1000ULL) {
      out.Put("ns");
      prec = 0;
    } else if (u < 1000000ULL) {
      out.Put("\xC2\xB5s");
      prec = 3;
    } else {
      out.Put("ms");
      prec = 6;
    }
    // Frac runs first, as the argument, and so lands to the right of the whole part: 1500 ns has
    // prec 3 and becomes "1.5" in front of the unit.
    out.Int(out.Frac(u, prec));
  } else {
    out.Put('s');
    u = out.Frac(u, 9);
    out.Int(u % 60);
    u /= 60;
    // A larger unit appears only when something is left for it, but the smaller ones then stay
    // even at zero: 3600 s gives "1h0m0s".
    if (u > 0) {
      out.Put('m');
      out.Int(u % 60);
      u /= 60;
      if (u > 0) {
        out.Put('h');
        out.Int(u);
      }
    }
  }
  if (neg) out.Put('-');
  return out.Text();
}

// Takes an optional sign, then number and unit pairs, and sums them in nanoseconds: "2h45m" adds
// 7200 s and 2700 s. The failure text is written only when the result is nullopt, and may be left
// out by passing null.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text, std::string* failure) {
  auto fail = [&](std::string msg) -> std::optional<std::chrono::nanoseconds> {
    if (failure != nullptr) *failure = std::move(msg);
    return std::nullopt;
  };
  const std::string orig(text);
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit; the sign is already gone, so "-0" passes too.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return fail("time: invalid duration " + Quote(orig));
  uint64_t total = 0;
  // One more than the largest int64_t, because a negative duration may reach that magnitude.
  const uint64_t kMax = uint64_t(1) << 63;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return fail("time: invalid duration " + Quote(orig));
    uint64_t v = 0;
    size_t i = 0;
    bool overflow = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // The flag stays set, as v may wrap round to a small value on a later digit.
      if (v > (kMax - 1) / 10) overflow = true;
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kMax) overflow = true;
      ++i;
    }
    if (overflow) return fail("time: invalid duration " + Quote(orig));
    bool pre = i > 0;
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      size_t start = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Further digits are read but no longer counted; f and scale stop together, so their ratio
        // stays right.
        if (f <= (kMax - 1) / 10) {
          f = f * 10 + static_cast<uint64_t>(s[i] - '0');
          scale *= 10;
        }
        ++i;
      }
      post = i > start;
    }
    if (!pre && !post) return fail("time: invalid duration " + Quote(orig));
    s.remove_prefix(i);
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    if (u == 0) return fail("time: missing unit in duration " + Quote(orig));
    // The unit ends at the next digit or point, which is how "1h30m" splits into two groups.
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t mult;
    // Microseconds may be spelled with the micro sign U+00B5 or the Greek letter U+03BC, besides
    // "us".
    if (unit == "ns") {
      mult = 1;
    } else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") {
      mult = 1000;
    } else if (unit == "ms") {
      mult = 1000000;
    } else if (unit == "s") {
      mult = 1000000000ULL;
    } else if (unit == "m") {
      mult = 60ULL * 1000000000ULL;
    } else if (unit == "h") {
      mult = 3600ULL * 1000000000ULL;
    } else {
      return fail("time: unknown unit " + Quote(unit) + " in duration " + Quote(orig));
    }
    // Dividing the limit instead of multiplying v keeps the check itself from overflowing.
    if (v > kMax / mult) return fail("time: invalid duration " + Quote(orig));
    v *= mult;
    if (f > 0) {
      // For "1.5h", f is 5 and scale 10, so 5 * 360000000000 ns, half an hour, joins the whole
      // hour.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(mult) / scale));
      if (v > kMax) return fail("time: invalid duration " + Quote(orig));
    }
    total += v;
    if (total > kMax) return fail("time: invalid duration " + Quote(orig));
  }
  // Subtracting 1 first lets a magnitude of 2^63 become the lowest int64_t without passing through
  // a positive value that does not fit.
  if (neg) return std::chrono::nanoseconds(-static_cast<int64_t>(total - 1) - 1);
  if (total > kMax - 1) return fail("time: invalid duration " + Quote(orig));
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
size_t DecodeRune(std::string_view s, size_t i, char32_t& r) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    r = c;
    return 1;
  }
  size_t n;
  // Smallest code point that needs n bytes; a lower result means an overlong form.
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b(k) & 0x3F);
  }
  // Refuses overlong forms (C0 80 would give 0), values past Unicode's end and the UTF-16
  // surrogates.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  return n;
}

// Decides what Quote copies unchanged. Control characters, the soft hyphen, line and paragraph
// separators and the byte order mark are escaped, since they would be invisible or break the line.
bool Printable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0x9F) return false;
  if (r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = DecodeRune(s, i, r);
    if (n == 0) {
      // An invalid byte is escaped alone and decoding resumes at the next one. The cast stops a
      // negative char from printing as ffffffff.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (Printable(r)) {
          out.append(s.substr(i, n));
        } else if (r < 0x80) {
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
          out += buf;
        } else if (r < 0x10000) {
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
          out += buf;
        } else {
          std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
          out += buf;
        }
    }
    i += n;
  }
  out += "\"";
  return out;
}

namespace {

// Bytes of a leading white-space character (Unicode's White_Space, as UTF-8), 0 for none.
size_t SpaceAt(std::string_view s, size_t i) {
  // Reads past the end give 0, which matches no pattern below, so a cut-off sequence is not white
  // space.
  auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c0 = b(0);
  if (c0 == ' ' || (c0 >= '\t' && c0 <= '\r')) return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c0 == 0xE2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

// Length of a white-space character that ends s at `end`, 0 for none.
size_t SpaceBefore(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    // The length must match exactly, or a space followed by another byte would count as a two-byte
    // ending.
    if (SpaceAt(s, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0, end = s.size();
  while (start < end) {
    size_t n = SpaceAt(s.substr(0, end), start);
    if (n == 0) break;
    start += n;
  }
  while (end > start) {
    // Cutting at start keeps the backward scan out of what was already trimmed.
    size_t n = SpaceBefore(s.substr(start), end - start);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(start, end - start);
}

std::string_view Trim(std::string_view s, std::string_view cutset) {
  const size_t b = s.find_first_not_of(cutset);
  // With this case gone, find_last_not_of below must find a byte.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(cutset) - b + 1);
}

std::string ErrnoText(int err) {
  // The returned std::string copies the text before buf goes away.
  char buf[256];
  return strerror_r(err, buf, sizeof buf);  // the GNU form: returns the text, in buf or static
}

std::string ToIso8601(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  // Each step takes whole units and leaves the remainder in d: 24h + 30min + 250ms yields 1 day, 0
  // hours, 30 minutes and 0.25 s, hence "P1DT30M0.250000S".
  auto days = d / hours(24);
  d -= days * hours(24);
  auto h = duration_cast<hours>(d);
  d -= h;
  auto m = duration_cast<minutes>(d);
  d -= m;
  double seconds = duration<double>(d).count();
  // Without this, a zero duration would skip every part below and give an empty text.
  if (days == 0 && h.count() == 0 && m.count() == 0 && d.count() == 0) return "T0S";
  // std::to_string of a double is printf's "%f".
  std::string out;
  // Appends only: GCC 12 warns (-Wrestrict) on a literal + std::string at -O2.
  auto part = [&out](const std::string& n, char unit) {
    out += n;
    out += unit;
  };
  if (days != 0) {
    out += 'P';
    part(std::to_string(days), 'D');
  }
  if (h.count() != 0 || m.count() != 0 || d.count() != 0) {
    out += 'T';
    if (h.count() != 0) part(std::to_string(h.count()), 'H');
    if (m.count() != 0) part(std::to_string(m.count()), 'M');
    if (d.count() != 0) part(std::to_string(seconds), 'S');
  }
  return out;
}

bool StringSlicesEqual(const std::vector<std::string>& x, const std::vector<std::string>& y) {
  return x == y;
}

}  // namespace vusk::base
