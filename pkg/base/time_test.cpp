#include "pkg/base/time.h"

#include <gtest/gtest.h>

#include "pkg/base/text.h"
#include "test/zone_guard.h"

namespace vusk::base {
namespace {

using namespace std::chrono_literals;

TEST(Time, ZeroIsYearOne) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Year(), 1);
  EXPECT_EQ(zero.FormatSQL(), "0001-01-01 00:00:00+00:00");
  EXPECT_EQ(zero.FormatRFC3339Nano(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.FormatMillis(), "0001-01-01T00:00:00.000Z");
  auto back = Time::ParseSQL(zero.FormatSQL());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->IsZero());
}

TEST(Time, TextFormsRoundTripAtOddOffsets) {
  struct Case {
    Time t;
    const char* sql;
    const char* rfc;
    const char* millis;
  };
  const Case cases[] = {
      {Time::Date(2024, 2, 29, 23, 59, 59, 123456789, 5 * 3600 + 45 * 60),
       "2024-02-29 23:59:59.123456789+05:45", "2024-02-29T23:59:59.123456789+05:45",
       "2024-02-29T23:59:59.123+05:45"},
      {Time::Date(1969, 12, 31, 0, 0, 0, 500000000, -(9 * 3600 + 30 * 60)), "1969-12-31 00:00:00.5-09:30",
       "1969-12-31T00:00:00.5-09:30", "1969-12-31T00:00:00.500-09:30"},
      {Time::Date(2026, 7, 1, 12, 0, 0, 0, 0), "2026-07-01 12:00:00+00:00", "2026-07-01T12:00:00Z",
       "2026-07-01T12:00:00.000Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.FormatSQL(), c.sql);
    EXPECT_EQ(c.t.FormatRFC3339Nano(), c.rfc);
    EXPECT_EQ(c.t.FormatMillis(), c.millis);
    auto sql = Time::ParseSQL(c.sql);
    ASSERT_TRUE(sql) << c.sql;
    EXPECT_EQ(*sql, c.t);
    auto rfc = Time::ParseRFC3339(c.rfc);
    ASSERT_TRUE(rfc) << c.rfc;
    EXPECT_EQ(*rfc, c.t);
  }
  // Written but not read back: a five-digit year, and an offset's seconds, which no form shows.
  const Time far = Time::Date(10000, 1, 2, 3, 4, 5, 60000000, 3600 + 30);
  EXPECT_EQ(far.FormatSQL(), "10000-01-02 03:04:05.06+01:00");
  EXPECT_EQ(far.FormatRFC3339(), "10000-01-02T03:04:05+01:00");
  EXPECT_EQ(far.FormatMillis(), "10000-01-02T03:04:05.060+01:00");
  // Offsets keep the instant.
  auto a = Time::ParseRFC3339("2024-01-01T05:45:00+05:45");
  auto b = Time::ParseRFC3339("2024-01-01T00:00:00Z");
  EXPECT_TRUE(a->Equal(*b));
  EXPECT_FALSE(*a == *b);
}

TEST(Time, DefaultFormWithZoneName) {
  test::ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(Time().String(), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(Time::Unix(1500000000, 120000000).Local().String(), "2017-07-14 04:40:00.12 +0200 CEST");
  EXPECT_EQ(Time::Unix(1500000000, 0, -3 * 3600 - 1800).String(), "2017-07-13 23:10:00 -0330 -0330");
}

TEST(Time, ParseRejects) {
  for (const char* bad : {"", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2024-01-01T24:00:00Z",
                          "2024-01-01T00:00:00", "2024-01-01 00:00:00Z", "2024-01-01T00:00:00.Z",
                          "2024-01-01T00:00:00+0100", "2024-01-01T00:00:00Zjunk"}) {
    EXPECT_FALSE(Time::ParseRFC3339(bad)) << bad;
  }
  EXPECT_FALSE(Time::ParseSQL("2024-01-01 00:0"));
  EXPECT_FALSE(Time::ParseSQL("2024-01-01 00:00:00ZZ"));
  EXPECT_FALSE(Time::ParseSQL("2024-01-0"));
}

TEST(Time, StoredFormsReadLeniently) {
  const Time utc = Time::Date(2024, 3, 5, 7, 8, 0, 0, 0);
  struct Case {
    const char* text;
    Time want;
  };
  const Case cases[] = {
      {"2024-03-05 07:08:00+00:00", utc},
      {"2024-03-05T07:08:00+00:00", utc},
      {"2024-03-05 07:08:00", utc},
      {"2024-03-05T07:08:00.000", utc},
      {"2024-03-05T07:08:00Z", utc},
      {"2024-03-05 07:08", utc},
      {"2024-03-05T07:08", utc},
      {"2024-03-05", Time::Date(2024, 3, 5, 0, 0, 0, 0, 0)},
      {"2024-03-05 09:08:00+02:00", Time::Date(2024, 3, 5, 9, 8, 0, 0, 7200)},
  };
  for (const auto& c : cases) {
    auto got = Time::ParseSQL(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(Time, CivilFieldsAndArithmetic) {
  Time t = Time::Date(2026, 12, 15, 3, 4, 5, 0, 3600);
  EXPECT_EQ(t.Weekday(), 2);  // a Tuesday
  EXPECT_EQ(t.YearDay(), 349);
  EXPECT_EQ(t.UTC().Hour(), 2);
  EXPECT_EQ(t.Add(-4h).Day(), 14);
  EXPECT_EQ(t.Add(90min).Sub(t), 90min);
  EXPECT_EQ(Time::Date(2026, 13, 1, 0, 0, 0, 0, 0).Year(), 2027);  // normalised
}

TEST(Duration, FormatLikeTheAgentPrints) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  };
  const Case cases[] = {{0ns, "0s"},      {1ns, "1ns"},   {1500ns, "1.5\xC2\xB5s"}, {100ms, "100ms"},
                        {1500ms, "1.5s"}, {5min, "5m0s"}, {1h, "1h0m0s"},           {90min + 1s, "1h30m1s"},
                        {-2s, "-2s"},     {10s, "10s"}};
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.text);
}

TEST(Duration, ParseAndRefuse) {
  struct Case {
    const char* text;
    std::optional<std::chrono::nanoseconds> want;
  };
  const Case cases[] = {{"10s", 10s},
                        {"1m30s", 90s},
                        {"1.5h", 90min},
                        {"300ms", 300ms},
                        {"2us", 2us},
                        {"2\xC2\xB5s", 2us},
                        {"-1s", -1s},
                        {"0", 0s},
                        {".5s", 500ms},
                        {"", std::nullopt},
                        {"1", std::nullopt},
                        {"1x", std::nullopt},
                        {"s", std::nullopt},
                        {".s", std::nullopt},
                        {"9999999999h", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ParseDuration(c.text), c.want) << c.text;
  std::string why;
  ParseDuration("1", &why);
  EXPECT_EQ(why, "time: missing unit in duration \"1\"");
  ParseDuration("1x", &why);
  EXPECT_EQ(why, "time: unknown unit \"x\" in duration \"1x\"");
  ParseDuration("abc", &why);
  EXPECT_EQ(why, "time: invalid duration \"abc\"");
}

TEST(Quote, GoEscapes) {
  EXPECT_EQ(Quote("plain"), "\"plain\"");
  EXPECT_EQ(Quote("a\"b\\c\n\t"), "\"a\\\"b\\\\c\\n\\t\"");
  EXPECT_EQ(Quote(std::string("\x01\x7f", 2)), "\"\\x01\\x7f\"");
  EXPECT_EQ(Quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
  EXPECT_EQ(Quote("\xC2\x85"), "\"\\u0085\"");
}

TEST(Trim, WhiteSpaceAndCutsets) {
  struct Case {
    std::string_view in, space, cut;  // TrimSpace, and Trim with " \t\r\n"
  };
  const Case cases[] = {
      {" \t a b \r\n", "a b", "a b"},
      {"\v\fx\v", "x", "\v\fx\v"},
      {"\xC2\xA0x\xE3\x80\x80", "x", "\xC2\xA0x\xE3\x80\x80"},  // no-break and ideographic space
      {"x\xC2", "x\xC2", "x\xC2"},                              // a cut-off character is no space
      {" \n ", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.space) << Quote(c.in);
    EXPECT_EQ(Trim(c.in, " \t\r\n"), c.cut) << Quote(c.in);
  }
}

}  // namespace
}  // namespace vusk::base
