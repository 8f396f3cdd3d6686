/*
 * Checks weekly rate-limit schedules through validation, merging, the search for the next window
 * boundary and both stored JSON forms, and then the limit object that carries a schedule. Many
 * cases start from seven switched-off days and replace one or two, so an expected boundary can
 * come only from the replaced days. Expected instants are compared as RFC 3339 text, which pins
 * both the clock time and the offset. The searches run first in fixed offsets and then in a
 * fixture whose zone has daylight-saving changes, because only there does a calendar day differ
 * from 24 hours.
 */
#include "pkg/settings/rate_limit.h"

#include <gtest/gtest.h>

#include <string>

#include "test/zone_guard.h"

namespace vusk::settings {
namespace {

// Equal to the day that Merge and the old-form conversion fill in, so it serves both as filler and
// as an expected value. Its times must be readable and in order, because Validate checks disabled
// days too.
RateLimitScheduleDay Off() { return {false, "09:00", "17:00"}; }

// Each day gets its own copy of d, so a test can then change or reset one day without touching the
// other six.
RateLimitSchedule AllDays(const RateLimitScheduleDay& d) {
  RateLimitSchedule s;
  s.Mon = s.Tue = s.Wed = s.Thu = s.Fri = s.Sat = s.Sun = d;
  return s;
}

// The last argument of Date is the offset in seconds (7200 means +02:00 further down), so zero
// gives UTC.
base::Time UTC(int y, int mo, int d, int h, int mi) { return base::Time::Date(y, mo, d, h, mi, 0, 0, 0); }

TEST(RateLimitScheduleDay, Validate) {
  struct Case {
    bool enabled;
    const char* start;
    const char* end;
    const char* want;  // null: valid
  };
  const char* kStart = "Rate limit schedule start time is not in HH:MM format";
  const char* kEnd = "Rate limit schedule end time is not in HH:MM format";
  const char* kOrder = "Rate limit schedule end time must be after start time";
  // The hour may have one digit but the minute needs two: "9:00" passes while "09:5" fails.
  // Spaces, a third hour digit and 24:00 are refused as well, so the last minute a window can name
  // is 23:59.
  const Case cases[] = {
      {true, "09:00", "17:00", nullptr}, {true, "9:00", "17:00", nullptr},
      {true, "00:00", "23:59", nullptr}, {true, "09:5", "17:00", kStart},
      {true, "9:5", "17:00", kStart},    {true, " 09:00", "17:00", kStart},
      {true, "09:00 ", "17:00", kStart}, {true, "009:00", "17:00", kStart},
      {true, "24:00", "23:59", kStart},  {true, "23:60", "23:59", kStart},
      {true, "", "17:00", kStart},       {true, "bad", "also bad", kStart},  // the start is checked first
      {true, "09:00", "9:5", kEnd},      {true, "09:00", "24:00", kEnd},
      {true, "22:00", "02:00", kOrder},  // a window never crosses midnight
      {true, "10:00", "10:00", kOrder},  {true, "10:01", "10:00", kOrder},
      {false, "9:5", "17:00", kStart},  // disabled days are checked too
      {false, "17:00", "09:00", kOrder},
  };
  for (const auto& c : cases) {
    RateLimitScheduleDay day{c.enabled, c.start, c.end};
    errors::ErrorPtr err = day.Validate();
    if (c.want == nullptr) {
      // The streamed text is evaluated only when the check fails, so err is not null when its
      // message is read.
      EXPECT_EQ(err, nullptr) << c.start << "-" << c.end << ": " << base::Message(err);
      continue;
    }
    // ASSERT leaves the test at once, which keeps the next lines from dereferencing a null error.
    ASSERT_NE(err, nullptr) << c.start << "-" << c.end;
    EXPECT_EQ(err->Message(), c.want) << c.start << "-" << c.end;
    EXPECT_EQ(err->Code(), errors::kCodeInvalidInput);
  }
  // The cast picks the overload: a bare nullptr would fit both the day and the schedule version of
  // Validate and be ambiguous.
  errors::ErrorPtr nil = Validate(static_cast<const RateLimitScheduleDay*>(nullptr));
  ASSERT_NE(nil, nullptr);
  EXPECT_EQ(nil->Message(), "RateLimitScheduleDay cannot be nil");
  EXPECT_EQ(nil->Code(), errors::kCodeNilValue);
}

TEST(RateLimitSchedule, ValidateTakesTheFirstFailingDayFromMonday) {
  errors::ErrorPtr nil = Validate(static_cast<const RateLimitSchedule*>(nullptr));
  ASSERT_NE(nil, nullptr);
  EXPECT_EQ(nil->Message(), "RateLimitSchedule cannot be nil");
  EXPECT_EQ(nil->Code(), errors::kCodeNilValue);

  EXPECT_EQ(DefaultRateLimitSchedule()->Validate(), nullptr);

  RateLimitSchedule s = AllDays(Off());
  s.Sun = RateLimitScheduleDay{true, "x", "17:00"};
  // Sunday fails on its start and Wednesday on its order, so the two messages differ and show
  // which day was reached first.
  s.Wed = RateLimitScheduleDay{true, "12:00", "11:00"};
  ASSERT_NE(s.Validate(), nullptr);
  EXPECT_EQ(s.Validate()->Message(), "Rate limit schedule end time must be after start time");
  // An absent day is itself a failure, and Tuesday comes before Wednesday, so its message now
  // wins.
  s.Tue.reset();
  EXPECT_EQ(s.Validate()->Message(), "RateLimitScheduleDay cannot be nil");
}

TEST(RateLimitSchedule, MergeTakesIncomingDaysAndCopiesTheRest) {
  RateLimitSchedule existing = AllDays(RateLimitScheduleDay{true, "08:00", "18:00"});
  existing.Wed.reset();
  RateLimitSchedule incoming;
  incoming.Wed = RateLimitScheduleDay{true, "10:00", "11:00"};
  // This day is switched off yet still replaces the enabled Friday: what counts in a merge is that
  // a day is present, not that it is enabled.
  incoming.Fri = RateLimitScheduleDay{false, "01:00", "02:00"};
  RateLimitSchedulePtr merged = existing.Merge(incoming);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->Mon, existing.Mon);
  EXPECT_EQ(merged->Wed, incoming.Wed);
  EXPECT_EQ(merged->Fri, incoming.Fri);
  EXPECT_EQ(merged->Sun, existing.Sun);
  EXPECT_NE(&*merged->Mon, &*existing.Mon);
  EXPECT_NE(&*merged->Wed, &*incoming.Wed);
  // A day that neither has is a default day, so the merged schedule always passes its check:
  // a schedule stored without days cannot refuse every later change.
  EXPECT_EQ(*RateLimitSchedule().Merge(RateLimitSchedule()), *DefaultRateLimitSchedule());
  // Only Wednesday and Friday are given here; the other five days come from the default, which
  // lets the result pass Validate although neither input would.
  RateLimitSchedulePtr fromNothing = RateLimitSchedule().Merge(incoming);
  EXPECT_EQ(fromNothing->Validate(), nullptr);
  EXPECT_EQ(fromNothing->Wed, incoming.Wed);
  EXPECT_EQ(fromNothing->Mon, DefaultRateLimitSchedule()->Mon);
  EXPECT_EQ(DefaultRateLimitSchedule()->Merge(incoming)->Validate(), nullptr);
}

TEST(RateLimitSchedule, ScheduleForWeekdayCountsFromSunday) {
  RateLimitSchedule s;
  s.Sun = RateLimitScheduleDay{true, "00:00", "01:00"};
  s.Mon = RateLimitScheduleDay{true, "01:00", "02:00"};
  s.Sat = RateLimitScheduleDay{true, "06:00", "07:00"};
  // These compare addresses, so the result must point into the schedule itself. Such a pointer is
  // good only while that schedule lives and the day stays present.
  EXPECT_EQ(s.ScheduleForWeekday(0), &*s.Sun);
  EXPECT_EQ(s.ScheduleForWeekday(1), &*s.Mon);
  EXPECT_EQ(s.ScheduleForWeekday(6), &*s.Sat);
  EXPECT_EQ(s.ScheduleForWeekday(2), nullptr);  // absent
  EXPECT_EQ(s.ScheduleForWeekday(7), nullptr);
  EXPECT_EQ(s.ScheduleForWeekday(-1), nullptr);
}

TEST(RateLimitSchedule, NextScheduleTransition) {
  // 2024-01-01 is a Monday.
  RateLimitSchedule mondays = AllDays(Off());
  mondays.Mon = RateLimitScheduleDay{true, "09:00", "17:00"};
  RateLimitSchedule sundays = AllDays(Off());
  sundays.Sun = RateLimitScheduleDay{true, "00:00", "23:59"};
  RateLimitSchedule weekend = AllDays(Off());
  // A limit that runs overnight takes two days, one window up to 23:59 and another from 0:00, as a
  // single window may not cross midnight.
  weekend.Sat = RateLimitScheduleDay{true, "22:00", "23:59"};
  weekend.Sun = RateLimitScheduleDay{true, "0:00", "2:00"};
  RateLimitSchedule broken = AllDays(Off());
  // Seen from Monday 10:00, the unreadable Tuesday is met before the readable Thursday. The search
  // stops there with nullopt instead of going on to a later boundary that could be wrong.
  broken.Tue = RateLimitScheduleDay{true, "9:5", "17:00"};
  broken.Thu = RateLimitScheduleDay{true, "09:00", "17:00"};
  RateLimitSchedule brokenButOff = broken;
  // Times of a disabled day are not needed by the search, so it now reaches Thursday 4 January at
  // 09:00.
  brokenButOff.Tue->Enabled = false;
  const RateLimitSchedule allOff = AllDays(Off());
  const RateLimitSchedule noDays;

  struct Case {
    const char* name;
    const RateLimitSchedule* s;
    base::Time now;
    std::optional<base::Time> want;
  };
  const Case cases[] = {
      {"inside the window", &mondays, UTC(2024, 1, 1, 10, 0), UTC(2024, 1, 1, 17, 0)},
      {"before the window", &mondays, UTC(2024, 1, 1, 8, 0), UTC(2024, 1, 1, 9, 0)},
      {"after the window: next week", &mondays, UTC(2024, 1, 1, 18, 0), UTC(2024, 1, 8, 9, 0)},
      {"exactly at the start", &mondays, UTC(2024, 1, 1, 9, 0), UTC(2024, 1, 8, 9, 0)},
      {"exactly at the end", &mondays, UTC(2024, 1, 1, 17, 0), UTC(2024, 1, 8, 9, 0)},
      {"across the week's end", &mondays, UTC(2024, 1, 7, 23, 59), UTC(2024, 1, 8, 9, 0)},
      {"midweek to monday", &mondays, UTC(2024, 1, 3, 12, 0), UTC(2024, 1, 8, 9, 0)},
      {"saturday night to sunday", &sundays, UTC(2024, 1, 6, 23, 30), UTC(2024, 1, 7, 0, 0)},
      {"sunday to its end", &sundays, UTC(2024, 1, 7, 12, 0), UTC(2024, 1, 7, 23, 59)},
      {"late saturday window", &weekend, UTC(2024, 1, 6, 23, 0), UTC(2024, 1, 6, 23, 59)},
      {"after saturday: sunday's early window", &weekend, UTC(2024, 1, 6, 23, 59), UTC(2024, 1, 7, 0, 0)},
      {"after sunday's window: saturday", &weekend, UTC(2024, 1, 7, 3, 0), UTC(2024, 1, 13, 22, 0)},
      {"every day off", &allOff, UTC(2024, 1, 1, 10, 0), std::nullopt},
      {"unreadable enabled day ends the search", &broken, UTC(2024, 1, 1, 10, 0), std::nullopt},
      {"unreadable disabled day is passed over", &brokenButOff, UTC(2024, 1, 1, 10, 0),
       UTC(2024, 1, 4, 9, 0)},
      {"days absent", &noDays, UTC(2024, 1, 1, 10, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = c.s->NextScheduleTransition(c.now);
    // Presence is compared first and ends the test on a mismatch, since the lines below
    // dereference both optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->FormatRFC3339(), c.want->FormatRFC3339()) << c.name;
    }
  }

  // Windows are read in the offset of the moment: Monday 10:00 at +02:00 ends at 17:00 +02:00.
  auto got = mondays.NextScheduleTransition(base::Time::Date(2024, 1, 1, 10, 0, 0, 0, 7200));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->FormatRFC3339(), "2024-01-01T17:00:00+02:00");
  // 23:30 on Sunday at -05:00 is already Monday in UTC; Monday's window is still the next one.
  got = mondays.NextScheduleTransition(base::Time::Date(2024, 1, 7, 23, 30, 0, 0, -18000));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->FormatRFC3339(), "2024-01-08T09:00:00-05:00");
}

TEST(RateLimitScheduleDay, ApplyToDateReadsTheDateInTheMomentsOffset) {
  RateLimitScheduleDay day{true, "9:30", "17:00"};
  // This moment is already 2 January 04:30 in UTC, so a window on 1 January proves that the date
  // is taken in the moment's own offset.
  DayWindow w = day.ApplyToDate(base::Time::Date(2024, 1, 1, 23, 30, 0, 0, -18000));
  ASSERT_EQ(w.err, nullptr);
  EXPECT_EQ(w.start.FormatRFC3339(), "2024-01-01T09:30:00-05:00");
  EXPECT_EQ(w.end.FormatRFC3339(), "2024-01-01T17:00:00-05:00");
  // Both times are unreadable; the error must quote the start, which is parsed first.
  RateLimitScheduleDay bad{true, "9:5", "x"};
  w = bad.ApplyToDate(UTC(2024, 1, 1, 0, 0));
  ASSERT_NE(w.err, nullptr);
  EXPECT_NE(w.err->Message().find("\"9:5\""), std::string::npos) << w.err->Message();
}

// Runs with the machine's zone set to US Eastern time: summer time begins 2024-03-10 02:00
// (clocks go to 03:00) and ends 2024-11-03 02:00 (clocks go back to 01:00).
class EasternTime : public ::testing::Test {
 protected:
  // The tests pass now in UTC while the search works in the local zone, so the calendar date comes
  // from that zone and not from the offset of now. The result carries the offset in force at the
  // boundary, which tells EST (-05:00) from EDT (-04:00).
  static std::optional<std::string> Next(const RateLimitSchedule& s, base::Time now) {
    auto t = s.NextScheduleTransition(now, Zone::Local());
    if (!t) return std::nullopt;
    return t->FormatRFC3339();
  }

 private:
  // The POSIX form spells out the change dates itself, so the results do not depend on an
  // installed time zone database. GoogleTest builds a new fixture for each test, and so a new
  // guard.
  test::ZoneGuard zone_{"EST5EDT,M3.2.0,M11.1.0"};
};

TEST_F(EasternTime, StepsByCalendarDayAcrossTheChange) {
  RateLimitSchedule sundays = AllDays(Off());
  sundays.Sun = RateLimitScheduleDay{true, "09:00", "17:00"};
  // Saturday 23:30 EST; 24 hours later is already Monday 00:30 EDT, but Sunday comes first.
  EXPECT_EQ(Next(sundays, UTC(2024, 3, 10, 4, 30)), "2024-03-10T09:00:00-04:00");

  RateLimitSchedule earlySunday = AllDays(Off());
  earlySunday.Sun = RateLimitScheduleDay{true, "00:10", "00:20"};
  // Sunday 00:30 EDT, the window over; 24 hours later is still Sunday (23:30 EST), so stepping by
  // elapsed days would never reach the next Sunday.
  EXPECT_EQ(Next(earlySunday, UTC(2024, 11, 3, 4, 30)), "2024-11-10T00:10:00-05:00");

  // Mondays at 09:00 across the change keep their wall-clock time, not their UTC time.
  RateLimitSchedule mondays = AllDays(Off());
  mondays.Mon = RateLimitScheduleDay{true, "09:00", "17:00"};
  // 5 March 00:00 UTC is still Monday 4 March, 19:00 EST, after that day's window. The next start
  // is 11 March 09:00 EDT, 13:00 UTC, where a winter Monday would start at 14:00 UTC.
  EXPECT_EQ(Next(mondays, UTC(2024, 3, 5, 0, 0)), "2024-03-11T09:00:00-04:00");
  EXPECT_EQ(Next(mondays, UTC(2024, 10, 29, 0, 0)), "2024-11-04T09:00:00-05:00");
}

TEST_F(EasternTime, WindowsOnTheDayOfTheChange) {
  RateLimitSchedule s = AllDays(Off());
  s.Sun = RateLimitScheduleDay{true, "01:00", "05:00"};
  // 01:30 EST on the spring day: the window ends at 05:00 EDT, three hours later.
  EXPECT_EQ(Next(s, UTC(2024, 3, 10, 6, 30)), "2024-03-10T05:00:00-04:00");
  // A start inside the skipped hour is read as the first minute after it, wall-clock wise.
  RateLimitSchedule gap = AllDays(Off());
  // 02:30 does not exist on this day. Read with the earlier offset of -05:00 it is 07:30 UTC,
  // which the clocks show as 03:30 EDT, still before the 04:00 end.
  gap.Sun = RateLimitScheduleDay{true, "02:30", "04:00"};
  EXPECT_EQ(Next(gap, UTC(2024, 3, 10, 5, 0)), "2024-03-10T03:30:00-04:00");
  // A start in the repeated hour is its first occurrence.
  RateLimitSchedule twice = AllDays(Off());
  // Clocks show 01:30 at 05:30 UTC (EDT) and again at 06:30 UTC (EST); the window opens at the
  // earlier one.
  twice.Sun = RateLimitScheduleDay{true, "01:30", "03:00"};
  EXPECT_EQ(Next(twice, UTC(2024, 11, 3, 4, 0)), "2024-11-03T01:30:00-04:00");
  // 01:45 EST, the second pass through the hour, is inside the window until 03:00 EST.
  EXPECT_EQ(Next(twice, UTC(2024, 11, 3, 6, 45)), "2024-11-03T03:00:00-05:00");
}

TEST(MinutesToClock, CapsAtTheLastMinute) {
  // 65 splits into 1 hour and 5 minutes. 1440 would be 24:00, which Validate refuses, so it and
  // anything larger become 23:59.
  const std::pair<uint64_t, const char*> cases[] = {{0, "00:00"},    {65, "01:05"},   {540, "09:00"},
                                                    {1439, "23:59"}, {1440, "23:59"}, {5000, "23:59"}};
  for (auto [minutes, want] : cases) EXPECT_EQ(MinutesToClock(minutes), want) << minutes;
}

TEST(RateLimitSchedule, StoredFormRoundTrips) {
  EXPECT_EQ(MarshalRateLimitSchedule(nullptr), "null");
  RateLimitSchedule s = *DefaultRateLimitSchedule();
  // The one-digit hour must come back as "9:00": the stored form keeps the text as given and does
  // not pad it.
  s.Mon = RateLimitScheduleDay{true, "9:00", "17:30"};
  s.Sat.reset();
  const std::string text = MarshalRateLimitSchedule(&s);
  EXPECT_EQ(text, R"({"Mon":{"Enabled":true,"Start":"9:00","End":"17:30"},)"
                  R"("Tue":{"Enabled":false,"Start":"09:00","End":"17:00"},)"
                  R"("Wed":{"Enabled":false,"Start":"09:00","End":"17:00"},)"
                  R"("Thu":{"Enabled":false,"Start":"09:00","End":"17:00"},)"
                  R"("Fri":{"Enabled":false,"Start":"09:00","End":"17:00"},)"
                  R"("Sat":null,)"
                  R"("Sun":{"Enabled":false,"Start":"09:00","End":"17:00"}})");
  auto [back, err] = UnmarshalRateLimitSchedule(text);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(*back, s);

  // The text null does not restore a null pointer: the caller gets a real schedule with seven
  // absent days. Empty text, below, is a failure instead.
  auto [none, err2] = UnmarshalRateLimitSchedule("null");
  ASSERT_EQ(err2, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(*none, RateLimitSchedule());

  auto [empty, err3] = UnmarshalRateLimitSchedule("");
  ASSERT_NE(err3, nullptr);
  EXPECT_EQ(err3->Message(), "unexpected end of JSON input");

  // In turn: an array for the schedule, text for a flag, a number for a day, a number for a time,
  // and an object cut short.
  for (const char* bad :
       {"[]", "{\"Mon\":{\"Enabled\":\"yes\"}}", "{\"Tue\":5}", "{\"Wed\":{\"Start\":900}}", "{"}) {
    EXPECT_NE(UnmarshalRateLimitSchedule(bad).err, nullptr) << bad;
  }
}

TEST(OldRateLimitSchedule, ConvertsMinutesAndFillsMissingDays) {
  // Wednesday is null and Thursday to Sunday have no key at all; both cases must end as default
  // days.
  auto [old, err] = UnmarshalOldRateLimitSchedule(
      R"({"Mon":{"Enabled":true,"Start":540,"End":1020},"Tue":{"Enabled":false,"Start":0,"End":1440},)"
      R"("Wed":null})");
  ASSERT_EQ(err, nullptr);
  RateLimitSchedulePtr s = convertOldRateLimitSchedule(old);
  // 540 is 9 times 60 and 1020 is 17 times 60.
  EXPECT_EQ(s->Mon, (RateLimitScheduleDay{true, "09:00", "17:00"}));
  // The end of 1440 is capped, and the day stays off: only days that are lacking get the default
  // times.
  EXPECT_EQ(s->Tue, (RateLimitScheduleDay{false, "00:00", "23:59"}));
  EXPECT_EQ(s->Wed, Off());
  EXPECT_EQ(s->Sun, Off());
  EXPECT_EQ(s->Validate(), nullptr);

  // Old times are unsigned whole minutes, so a negative number, a fraction and clock text each
  // fail to decode.
  EXPECT_NE(UnmarshalOldRateLimitSchedule(R"({"Mon":{"Start":-1}})").err, nullptr);
  EXPECT_NE(UnmarshalOldRateLimitSchedule(R"({"Mon":{"Start":1.5}})").err, nullptr);
  EXPECT_NE(UnmarshalOldRateLimitSchedule(R"({"Mon":{"Start":"09:00"}})").err, nullptr);
}

TEST(RateLimit, OnlyTheActiveFlagChanges) {
  RateLimitSchedulePtr sched = DefaultRateLimitSchedule();
  RateLimitPtr old = NewRateLimit(false, 1e6, true, true, sched);
  EXPECT_FALSE(old->Active());
  old->SetActive(true);
  // A change of limit is a new object with its own flag, so it starts inactive while the old one
  // stays active for whoever still holds it.
  RateLimitPtr replacement = NewRateLimit(false, 2e6, false, false, nullptr);
  EXPECT_TRUE(old->Active());
  EXPECT_FALSE(replacement->Active());
  EXPECT_EQ(old->BitsPerSec(), 1e6);
  EXPECT_TRUE(old->Enabled());
  EXPECT_TRUE(old->ScheduleEnabled());
  // Compares pointers: the limit shares the schedule it was given and makes no copy.
  EXPECT_EQ(old->Schedule(), sched);
  EXPECT_EQ(replacement->Schedule(), nullptr);
}

}  // namespace
}  // namespace vusk::settings
