#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vusk::base {

// An instant with nanosecond precision and the UTC offset it is shown in. The zero value is
// 0001-01-01 00:00:00 UTC, the "absent" time of stored records.
class Time {
 public:
  Time() = default;

  static Time Now();  // in the local offset
  static Time Unix(int64_t sec, int64_t nsec = 0, int offset_seconds = 0);
  static Time UnixNano(int64_t ns) { return Unix(0, ns); }
  static Time UnixMilli(int64_t ms) { return Unix(0, ms * 1000000); }
  // Civil fields in the given offset; fields out of range are normalised.
  static Time Date(int year, int month, int day, int hour, int minute, int second, int64_t nsec,
                   int offset_seconds);

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  int64_t UnixSeconds() const { return sec_; }
  int64_t UnixNanos() const { return sec_ * 1000000000 + nsec_; }
  int64_t UnixMillis() const { return sec_ * 1000 + nsec_ / 1000000; }
  int Nanosecond() const { return nsec_; }
  int Offset() const { return offset_; }  // seconds east of UTC

  Time UTC() const { return In(0); }
  Time In(int offset_seconds) const;
  Time Local() const;  // in the machine's time zone at that instant

  Time Add(std::chrono::nanoseconds d) const;
  std::chrono::nanoseconds Sub(const Time& other) const;
  bool Before(const Time& o) const { return Compare(o) < 0; }
  bool After(const Time& o) const { return Compare(o) > 0; }
  bool Equal(const Time& o) const { return Compare(o) == 0; }
  int Compare(const Time& o) const;
  // Same instant and same offset.
  bool operator==(const Time& o) const = default;

  // Civil fields in the value's own offset.
  int Year() const;
  int Month() const;  // 1-12
  int Day() const;    // 1-31
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Weekday() const;  // 0 = Sunday
  int YearDay() const;  // 1-366

  // 2006-01-02T15:04:05.999999999Z07:00 (fraction without trailing zeros, none when zero).
  std::string FormatRFC3339Nano() const;
  // 2006-01-02T15:04:05Z07:00
  std::string FormatRFC3339() const;
  // 2006-01-02 15:04:05.999999999-07:00, the form times are stored in the database.
  std::string FormatSQL() const;
  // 2006-01-02T15:04:05.000Z07:00, exactly three fraction digits (the record form).
  std::string FormatMillis() const;
  // The default text form: "2006-01-02 15:04:05.999999999 -0700 MST" (a fraction only when there
  // is one; the zone's abbreviation when shown in the local offset, "UTC" at offset 0, else the
  // offset again).
  std::string String() const;
  // The zone's name as String() writes it.
  std::string ZoneName() const;

  // RFC 3339 with an optional fraction of up to nine digits; "Z" or a numeric offset.
  static std::optional<Time> ParseRFC3339(std::string_view text);
  // The stored form: date, a blank or "T", time, optional fraction, optional offset ("Z",
  // "+hh:mm", "-hh:mm"; none means UTC); also hours and minutes only, or the date alone (UTC).
  static std::optional<Time> ParseSQL(std::string_view text);

  // Seconds from 0001-01-01 to 1970-01-01.
  static constexpr int64_t kZeroUnix = -62135596800;

 private:
  struct Civil {
    int year, month, day, hour, minute, second;
  };
  Civil ToCivil() const;
  std::string FormatWith(char sep, int fraction_digits, bool trim, bool z_for_utc) const;

  int64_t sec_ = kZeroUnix;  // Unix seconds
  int32_t nsec_ = 0;         // 0..999999999
  int32_t offset_ = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d);

}  // namespace vusk::base
