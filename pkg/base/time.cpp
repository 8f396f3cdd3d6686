/*
 * Represents an instant as seconds and nanoseconds since 1970 plus a UTC offset used for display,
 * and converts it to and from calendar fields and text. Unix brings the nanoseconds into range,
 * and Date and Add build their results through it. ToCivil applies the offset and feeds the
 * formatters and field getters. Both parsers go through Parse, which checks the fields before
 * handing them to Date.
 */
#include "pkg/base/time.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

namespace vusk::base {

// Days from 1970-01-01 in the Gregorian calendar. Years are counted from March, so the leap day
// falls at the end, and are grouped in eras of 400 years, or 146097 days. For 2000-03-01, era is 5
// and doe 0, which gives 730485 - 719468 = 11017.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // The shift by 399 makes the division round down for negative years, so yoe stays within 0 to
  // 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 0 has era 4 and doe 135080, so yoe is 369 and doy 306; that is
// month 10 counted from March, day 1, and the last line moves the year from 1969 to 1970.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

namespace {
// Rounds down where C++ rounds toward zero: -1 / 86400 gives -1, so a time just before 1970 falls
// on the previous day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

Time Time::Unix(int64_t sec, int64_t nsec, int offset_seconds) {
  Time t;
  // Keeps nsec_ within 0 to 999999999, which Compare and the formatters rely on: sec 0 with nsec
  // -1 becomes sec -1 with 999999999.
  sec += FloorDiv(nsec, 1000000000);
  nsec -= FloorDiv(nsec, 1000000000) * 1000000000;
  t.sec_ = sec;
  t.nsec_ = static_cast<int32_t>(nsec);
  t.offset_ = offset_seconds;
  return t;
}

Time Time::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Unix(ts.tv_sec, ts.tv_nsec).Local();
}

Time Time::Date(int year, int month, int day, int hour, int minute, int second, int64_t nsec,
                int offset_seconds) {
  // Normalise the month first; the rest folds into seconds.
  int64_t m0 = month - 1;
  // Month 13 becomes January of the next year, and month 0 December of the year before.
  int64_t y = year + FloorDiv(m0, 12);
  m0 -= FloorDiv(m0, 12) * 12;
  // The day is only added on, so January 32 gives February 1.
  int64_t days = DaysFromCivil(y, static_cast<unsigned>(m0 + 1), 1) + (day - 1);
  // The fields are wall-clock time in the given offset; subtracting it gives UTC.
  int64_t secs = days * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second - offset_seconds;
  return Unix(secs, nsec, offset_seconds);
}

Time Time::In(int offset_seconds) const {
  Time t = *this;
  // The instant stays the same; only the fields it is shown with change.
  t.offset_ = offset_seconds;
  return t;
}

Time Time::Local() const {
  if (IsZero()) return *this;
  time_t s = static_cast<time_t>(sec_);
  tm local{};
  if (localtime_r(&s, &local) == nullptr) return *this;
  // The offset is the one in force at this instant, so it can differ between summer and winter.
  return In(static_cast<int>(local.tm_gmtoff));
}

Time Time::Add(std::chrono::nanoseconds d) const {
  int64_t ns = d.count();
  // The remainder may be negative or carry past a second, and Unix folds it: 0.2 s plus -0.5 s
  // gives sec_ -1 and nsec_ 700000000.
  Time t = Unix(sec_ + ns / 1000000000, nsec_ + ns % 1000000000, offset_);
  return t;
}

std::chrono::nanoseconds Time::Sub(const Time& o) const {
  return std::chrono::nanoseconds((sec_ - o.sec_) * 1000000000 + (nsec_ - o.nsec_));
}

// Offsets play no part, so the same instant in two zones compares equal.
int Time::Compare(const Time& o) const {
  if (sec_ != o.sec_) return sec_ < o.sec_ ? -1 : 1;
  if (nsec_ != o.nsec_) return nsec_ < o.nsec_ ? -1 : 1;
  return 0;
}

Time::Civil Time::ToCivil() const {
  int64_t local = sec_ + offset_;
  // One second before 1970 gives day -1 and rem 86399, which is 23:59:59 on 1969-12-31.
  int64_t days = FloorDiv(local, 86400);
  int64_t rem = local - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  return Civil{static_cast<int>(y),
               static_cast<int>(m),
               static_cast<int>(d),
               static_cast<int>(rem / 3600),
               static_cast<int>(rem / 60 % 60),
               static_cast<int>(rem % 60)};
}

int Time::Year() const { return ToCivil().year; }
int Time::Month() const { return ToCivil().month; }
int Time::Day() const { return ToCivil().day; }
int Time::Hour() const { return ToCivil().hour; }
int Time::Minute() const { return ToCivil().minute; }
int Time::Second() const { return ToCivil().second; }
int Time::Weekday() const {
  int64_t days = FloorDiv(sec_ + offset_, 86400);
  // 1970-01-01 was a Thursday.
  int64_t w = (days + 4) % 7;
  // Sunday is 0. The remainder is negative for early dates: day -5 gives -1, which becomes 6, a
  // Saturday.
  return static_cast<int>(w < 0 ? w + 7 : w);
}
int Time::YearDay() const {
  Civil c = ToCivil();
  // Counts from 1, so February 1 is 32.
  return static_cast<int>(DaysFromCivil(c.year, c.month, c.day) - DaysFromCivil(c.year, 1, 1) + 1);
}

namespace {

// v (0 or more) in at least width digits, zero-padded, as printf's %0*d writes it.
void AppendPadded(std::string& out, int64_t v, int width) {
  // Room for the 19 digits of the largest int64_t. They are collected lowest first and copied out
  // in reverse.
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

// Written digit by digit: every listed transfer's times pass through here.
std::string Time::FormatWith(char sep, int fraction_digits, bool trim, bool z_for_utc) const {
  Civil c = ToCivil();
  std::string out;
  out.reserve(40);
  // AppendPadded takes no negative values; here the sign counts toward the width, so -5 gives
  // "-005".
  if (c.year < 0) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%04d", c.year);
    out.append(buf, static_cast<size_t>(n));
  } else {
    AppendPadded(out, c.year, 4);
  }
  const std::pair<char, int> fields[] = {
      {'-', c.month}, {'-', c.day}, {sep, c.hour}, {':', c.minute}, {':', c.second}};
  for (auto [before, value] : fields) {
    out.push_back(before);
    AppendPadded(out, value, 2);
  }
  if (fraction_digits > 0) {
    char frac[9];
    int64_t ns = nsec_;
    // Always fills nine digits, so leading zeros of the fraction are kept.
    for (int i = 8; i >= 0; --i, ns /= 10) frac[i] = static_cast<char>('0' + ns % 10);
    // Surplus digits are cut off, not rounded: 1999999 ns at three digits gives ".001".
    size_t len = static_cast<size_t>(std::min(fraction_digits, 9));
    if (trim) {
      while (len > 0 && frac[len - 1] == '0') --len;
    }
    // Trimming may leave nothing, and then the point is left out as well.
    if (len > 0) {
      out.push_back('.');
      out.append(frac, len);
    }
  }
  if (offset_ == 0 && z_for_utc) {
    out.push_back('Z');
  } else {
    int off = offset_;
    // The sign is written on its own because the hours can be zero: -1800 gives "-00:30".
    out.push_back(off < 0 ? '-' : '+');
    if (off < 0) off = -off;
    AppendPadded(out, off / 3600, 2);
    out.push_back(':');
    AppendPadded(out, off / 60 % 60, 2);
  }
  return out;
}

std::string Time::String() const {
  Civil c = ToCivil();
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                        c.minute, c.second);
  std::string out(buf, static_cast<size_t>(n));
  if (nsec_ != 0) {
    std::snprintf(buf, sizeof buf, "%09d", nsec_);
    std::string frac(buf);
    // nsec_ is not zero here, so a digit is always left: 500000000 ends up as "5".
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  const int abs = offset_ < 0 ? -offset_ : offset_;
  std::snprintf(buf, sizeof buf, "%c%02d%02d", offset_ < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  return out + " " + buf + " " + ZoneName();
}

std::string Time::ZoneName() const {
  // The local zone's abbreviation when the time is shown in the local offset.
  const time_t s = static_cast<time_t>(sec_);
  struct tm local {};
  if (localtime_r(&s, &local) != nullptr && local.tm_gmtoff == offset_ && local.tm_zone != nullptr &&
      local.tm_zone[0] != '\0') {
    return local.tm_zone;
  }
  // Tested after the local zone, so an offset of zero shows the local abbreviation if that zone is
  // at zero too.
  if (offset_ == 0) return "UTC";
  const int abs = offset_ < 0 ? -offset_ : offset_;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%c%02d%02d", offset_ < 0 ? '-' : '+', abs / 3600 % 100, abs / 60 % 60);
  return buf;
}

std::string Time::FormatRFC3339Nano() const { return FormatWith('T', 9, true, true); }
std::string Time::FormatRFC3339() const { return FormatWith('T', 0, true, true); }
// UTC is written as "+00:00" instead of "Z", a form ParseSQL accepts.
std::string Time::FormatSQL() const { return FormatWith(' ', 9, true, false); }
std::string Time::FormatMillis() const { return FormatWith('T', 3, false, true); }

namespace {

// Reads exactly n digits at pos and fails when the text is too short. out may hold a partial value
// after a failure.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// month must be 1 to 12, as it indexes the table; Parse checks that first. 1900 has 28 days in
// February, 2000 has 29.
int DaysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<Time> Parse(std::string_view s, bool sql) {
  int y, mo, d, h, mi, se;
  // The length test comes before any single character is indexed, and 19 is the length up to the
  // seconds.
  if (!Digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d))
    return std::nullopt;
  if (!(s[10] == 'T' || (sql && s[10] == ' ') || (!sql && s[10] == 't'))) return std::nullopt;
  if (!Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se))
    return std::nullopt;
  // A second of 60 is refused, so leap seconds do not parse.
  if (mo < 1 || mo > 12 || d < 1 || d > DaysIn(y, mo) || h > 23 || mi > 59 || se > 59) return std::nullopt;
  size_t pos = 19;
  int64_t nsec = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // Weight of the first fraction digit in nanoseconds: ".5" adds 5 * 100000000. Digits after the
    // ninth are read and dropped.
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (pos - start < 9) {
        nsec += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  int offset = 0;
  if (pos == s.size()) {
    // RFC 3339 requires an offset; stored times without one are taken as UTC.
    if (!sql) return std::nullopt;
  } else if (s[pos] == 'Z' || s[pos] == 'z') {
    if (++pos != s.size()) return std::nullopt;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om))
      return std::nullopt;
    if (pos + 6 != s.size() || oh > 23 || om > 59) return std::nullopt;
    // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  return Time::Date(y, mo, d, h, mi, se, nsec, offset);
}

}  // namespace

std::optional<Time> Time::ParseRFC3339(std::string_view text) { return Parse(text, false); }
std::optional<Time> Time::ParseSQL(std::string_view text) {
  // Stored times are read leniently: one trailing "Z" is dropped, and the shorter forms without
  // seconds, or without a time at all, are taken as UTC.
  if (!text.empty() && text.back() == 'Z') {
    text.remove_suffix(1);
    // Parse would accept the second "Z" as the zone, so a doubled one is refused here.
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) return std::nullopt;
  }
  // 10 is the length of "2024-01-02" and 16 that of "2024-01-02 03:04"; the missing part is filled
  // with zeros.
  if (text.size() == 10 || text.size() == 16) {
    std::string full(text);
    full += text.size() == 10 ? " 00:00:00" : ":00";
    if (text.size() == 16 && text[13] != ':') return std::nullopt;
    return Parse(full, true);
  }
  return Parse(text, true);
}

}  // namespace vusk::base
