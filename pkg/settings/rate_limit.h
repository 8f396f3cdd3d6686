#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/base/failure.h"
#include "pkg/base/time.h"
#include "pkg/errors/error.h"

namespace vusk::settings {

// Where wall-clock times are read: a fixed UTC offset, or the machine's time zone with its
// daylight-saving rules (the TZ environment, else the system default).
class Zone {
 public:
  static Zone Fixed(int offset_seconds) { return Zone(false, offset_seconds); }
  static Zone UTC() { return Fixed(0); }
  static Zone Local() { return Zone(true, 0); }

  int OffsetAt(int64_t unix_seconds) const;
  // The same instant, shown in this zone.
  base::Time In(const base::Time& t) const { return t.In(OffsetAt(t.UnixSeconds())); }
  // The instant at which this zone's clocks show the given wall time. A time skipped by a
  // change to summer time is read with the offset before the change (so 02:30 becomes 03:30);
  // a time shown twice is its first occurrence.
  base::Time Date(int year, int month, int day, int hour, int minute) const;

 private:
  Zone(bool local, int offset) : local_(local), offset_(offset) {}
  bool local_;
  int offset_;
};

struct DayWindow {
  base::Time start;
  base::Time end;
  base::FailurePtr err;  // the time-of-day parse failure, start first
};

// One day of a weekly schedule: the limit is in force from Start to End ("HH:MM", same day).
struct RateLimitScheduleDay {
  bool Enabled = false;
  std::string Start;
  std::string End;

  bool operator==(const RateLimitScheduleDay&) const = default;

  // The window on the calendar date of referenceDate, read in its own offset.
  DayWindow ApplyToDate(const base::Time& referenceDate) const;
  // The window on the calendar date that referenceDate has in zone.
  DayWindow ApplyToDate(const base::Time& referenceDate, const Zone& zone) const;
  DayWindow ApplyToDate(int year, int month, int day, const Zone& zone) const;

  errors::ErrorPtr Validate() const;
};

// Null for an absent day.
errors::ErrorPtr Validate(const RateLimitScheduleDay* day);

class RateLimitSchedule;
using RateLimitSchedulePtr = std::shared_ptr<const RateLimitSchedule>;

// Seven optional days; never changed once made (Merge builds a new one).
class RateLimitSchedule {
 public:
  std::optional<RateLimitScheduleDay> Mon, Tue, Wed, Thu, Fri, Sat, Sun;

  bool operator==(const RateLimitSchedule&) const = default;

  // 0 Sunday ... 6 Saturday; null for another number or an absent day.
  const RateLimitScheduleDay* ScheduleForWeekday(int weekday) const;

  errors::ErrorPtr Validate() const;

  // Each day of incoming, else of this schedule, else a default day (off, 09:00 to 17:00); the
  // result has seven days and shares nothing with either.
  RateLimitSchedulePtr Merge(const RateLimitSchedule& incoming) const;

  // The first window boundary after currentTime, or nullopt when no enabled day lies ahead
  // (or a day's time cannot be read). Days are stepped by calendar date in zone, so a change
  // of daylight-saving time neither skips nor repeats a day.
  std::optional<base::Time> NextScheduleTransition(const base::Time& currentTime, const Zone& zone) const;
  // The same in currentTime's own fixed offset.
  std::optional<base::Time> NextScheduleTransition(const base::Time& currentTime) const;
};

// Null for an absent schedule.
errors::ErrorPtr Validate(const RateLimitSchedule* schedule);

RateLimitSchedulePtr DefaultRateLimitSchedule();

// The stored form: compact JSON with the keys Mon..Sun and Enabled, Start, End in this order,
// null for an absent day or schedule.
std::string MarshalRateLimitSchedule(const RateLimitSchedule* schedule);
// Reads the stored form; the text null gives a schedule without days. A failure carries only
// the decoder's text (code 0): each store gives it its own message and code.
errors::Result<RateLimitSchedulePtr> UnmarshalRateLimitSchedule(std::string_view text);

// The older stored form, with times as minutes after midnight.
struct OldRateLimitScheduleDay {
  bool Enabled = false;
  uint64_t Start = 0;
  uint64_t End = 0;
};

struct OldRateLimitSchedule {
  std::optional<OldRateLimitScheduleDay> Mon, Tue, Wed, Thu, Fri, Sat, Sun;
};

errors::Result<OldRateLimitSchedule> UnmarshalOldRateLimitSchedule(std::string_view text);

// Minutes after midnight as "HH:MM", capped at 23:59.
std::string MinutesToClock(uint64_t minutes);

// A day the old form lacks becomes a default day (off, 09:00 to 17:00), so the result always
// has seven days.
RateLimitSchedulePtr convertOldRateLimitSchedule(const OldRateLimitSchedule& old);

// The cap of one direction on one interface (or globally). Only the active flag ever changes;
// a change of the limit builds a new one.
class RateLimit {
 public:
  RateLimit(bool active, double bitsPerSec, bool enabled, bool scheduleEnabled, RateLimitSchedulePtr schedule)
      : active_(active),
        bitsPerSec_(bitsPerSec),
        enabled_(enabled),
        scheduleEnabled_(scheduleEnabled),
        schedule_(std::move(schedule)) {}
  RateLimit(const RateLimit&) = delete;
  RateLimit& operator=(const RateLimit&) = delete;

  bool Active() const { return active_.load(); }
  void SetActive(bool active) { active_.store(active); }
  double BitsPerSec() const { return bitsPerSec_; }
  bool Enabled() const { return enabled_; }
  bool ScheduleEnabled() const { return scheduleEnabled_; }
  // Null when the limit has no schedule.
  const RateLimitSchedulePtr& Schedule() const { return schedule_; }

 private:
  std::atomic<bool> active_;
  const double bitsPerSec_;
  const bool enabled_;
  const bool scheduleEnabled_;
  const RateLimitSchedulePtr schedule_;
};

using RateLimitPtr = std::shared_ptr<RateLimit>;

RateLimitPtr NewRateLimit(bool active, double bitsPerSec, bool enabled, bool scheduleEnabled,
                          RateLimitSchedulePtr schedule);

}  // namespace vusk::settings
