#include "pkg/settings/rate_limit.h"

#include <cctype>
#include <ctime>
#include <nlohmann/json.hpp>

#include "pkg/base/text.h"

namespace vusk::settings {

namespace {

// Switched off, 09:00 to 17:00.
const RateLimitScheduleDay& DefaultDay() {
  static const RateLimitScheduleDay kDay{false, "09:00", "17:00"};
  return kDay;
}

constexpr std::optional<RateLimitScheduleDay> RateLimitSchedule::*kDays[] = {
    &RateLimitSchedule::Mon, &RateLimitSchedule::Tue, &RateLimitSchedule::Wed, &RateLimitSchedule::Thu,
    &RateLimitSchedule::Fri, &RateLimitSchedule::Sat, &RateLimitSchedule::Sun};
constexpr const char* kDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

constexpr std::optional<OldRateLimitScheduleDay> OldRateLimitSchedule::*kOldDays[] = {
    &OldRateLimitSchedule::Mon, &OldRateLimitSchedule::Tue, &OldRateLimitSchedule::Wed,
    &OldRateLimitSchedule::Thu, &OldRateLimitSchedule::Fri, &OldRateLimitSchedule::Sat,
    &OldRateLimitSchedule::Sun};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads "H:MM" or "HH:MM" (hour 0-23, minute 00-59, nothing else), as the "15:04" layout does.
base::FailurePtr ParseClock(std::string_view text, int& hour, int& minute) {
  auto fail = [&](std::string_view rest, std::string_view elem) {
    return base::NewFailure("parsing time " + base::Quote(text) + " as \"15:04\": cannot parse " +
                            base::Quote(rest) + " as " + base::Quote(elem));
  };
  size_t i = 0;
  if (i >= text.size() || !IsDigit(text[i])) return fail(text, "15");
  hour = text[i++] - '0';
  if (i < text.size() && IsDigit(text[i])) hour = hour * 10 + (text[i++] - '0');
  if (i >= text.size() || text[i] != ':') return fail(text.substr(i), ":");
  ++i;
  if (i + 2 > text.size() || !IsDigit(text[i]) || !IsDigit(text[i + 1])) return fail(text.substr(i), "04");
  minute = (text[i] - '0') * 10 + (text[i + 1] - '0');
  i += 2;
  if (hour > 23) return base::NewFailure("parsing time " + base::Quote(text) + ": hour out of range");
  if (minute > 59) return base::NewFailure("parsing time " + base::Quote(text) + ": minute out of range");
  if (i != text.size()) {
    return base::NewFailure("parsing time " + base::Quote(text) +
                            ": extra text: " + base::Quote(text.substr(i)));
  }
  return nullptr;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

int Zone::OffsetAt(int64_t unix_seconds) const {
  if (!local_) return offset_;
  time_t s = static_cast<time_t>(unix_seconds);
  tm local{};
  if (localtime_r(&s, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

base::Time Zone::Date(int year, int month, int day, int hour, int minute) const {
  // The wall time read as if it were UTC; the true instant lies within a day of it.
  const int64_t wall = base::Time::Date(year, month, day, hour, minute, 0, 0, 0).UnixSeconds();
  if (!local_) return base::Time::Unix(wall - offset_, 0, offset_);
  const int before = OffsetAt(wall - 86400);
  const int after = OffsetAt(wall + 86400);
  const int64_t a = wall - before;
  const int64_t b = wall - after;
  const bool a_holds = OffsetAt(a) == before;
  const bool b_holds = OffsetAt(b) == after;
  int64_t t = a;  // also the answer inside a gap: the offset before the change
  if (a_holds && b_holds) {
    t = a < b ? a : b;
  } else if (b_holds) {
    t = b;
  }
  return base::Time::Unix(t, 0, OffsetAt(t));
}

DayWindow RateLimitScheduleDay::ApplyToDate(int year, int month, int day, const Zone& zone) const {
  DayWindow w;
  int sh = 0, sm = 0, eh = 0, em = 0;
  if ((w.err = ParseClock(Start, sh, sm))) return w;
  if ((w.err = ParseClock(End, eh, em))) return w;
  w.start = zone.Date(year, month, day, sh, sm);
  w.end = zone.Date(year, month, day, eh, em);
  return w;
}

DayWindow RateLimitScheduleDay::ApplyToDate(const base::Time& referenceDate, const Zone& zone) const {
  const base::Time local = zone.In(referenceDate);
  return ApplyToDate(local.Year(), local.Month(), local.Day(), zone);
}

DayWindow RateLimitScheduleDay::ApplyToDate(const base::Time& referenceDate) const {
  return ApplyToDate(referenceDate, Zone::Fixed(referenceDate.Offset()));
}

errors::ErrorPtr RateLimitScheduleDay::Validate() const {
  int h = 0, m = 0;
  if (ParseClock(Start, h, m)) {
    return errors::New("Rate limit schedule start time is not in HH:MM format", errors::kCodeInvalidInput);
  }
  if (ParseClock(End, h, m)) {
    return errors::New("Rate limit schedule end time is not in HH:MM format", errors::kCodeInvalidInput);
  }
  DayWindow w = ApplyToDate(base::Time(), Zone::UTC());
  if (!w.end.After(w.start)) {
    return errors::New("Rate limit schedule end time must be after start time", errors::kCodeInvalidInput);
  }
  return nullptr;
}

errors::ErrorPtr Validate(const RateLimitScheduleDay* day) {
  if (day == nullptr) return errors::New("RateLimitScheduleDay cannot be nil", errors::kCodeNilValue);
  return day->Validate();
}

const RateLimitScheduleDay* RateLimitSchedule::ScheduleForWeekday(int weekday) const {
  if (weekday < 0 || weekday > 6) return nullptr;
  const auto& day = this->*kDays[(weekday + 6) % 7];  // the table starts on Monday
  return day ? &*day : nullptr;
}

errors::ErrorPtr RateLimitSchedule::Validate() const {
  for (auto member : kDays) {
    const auto& day = this->*member;
    if (auto err = settings::Validate(day ? &*day : nullptr)) return err;
  }
  return nullptr;
}

errors::ErrorPtr Validate(const RateLimitSchedule* schedule) {
  if (schedule == nullptr) return errors::New("RateLimitSchedule cannot be nil", errors::kCodeNilValue);
  return schedule->Validate();
}

RateLimitSchedulePtr RateLimitSchedule::Merge(const RateLimitSchedule& incoming) const {
  // A day that neither has (a schedule stored whole without it) is a default day, switched off:
  // left absent, it would fail every later check and no change of the limit could pass again.
  auto merged = std::make_shared<RateLimitSchedule>();
  for (auto member : kDays) {
    const auto& day = (incoming.*member) ? incoming.*member : this->*member;
    (*merged).*member = day ? *day : DefaultDay();
  }
  return merged;
}

std::optional<base::Time> RateLimitSchedule::NextScheduleTransition(const base::Time& currentTime,
                                                                    const Zone& zone) const {
  const base::Time local = zone.In(currentTime);
  const int64_t today = base::DaysFromCivil(local.Year(), static_cast<unsigned>(local.Month()),
                                            static_cast<unsigned>(local.Day()));
  // Today and the seven dates after it: the eighth probe is today's weekday a week on.
  for (int64_t date = today; date <= today + 7; ++date) {
    const int weekday = static_cast<int>(date + 4 - FloorDiv(date + 4, 7) * 7);  // 1970-01-01 was a Thursday
    const RateLimitScheduleDay* day = ScheduleForWeekday(weekday);
    if (day == nullptr || !day->Enabled) continue;
    int64_t y;
    unsigned m, d;
    base::CivilFromDays(date, y, m, d);
    DayWindow w = day->ApplyToDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), zone);
    if (w.err) return std::nullopt;
    if (currentTime.After(w.start) && currentTime.Before(w.end)) return w.end;
    if (currentTime.Before(w.start)) return w.start;
  }
  return std::nullopt;
}

std::optional<base::Time> RateLimitSchedule::NextScheduleTransition(const base::Time& currentTime) const {
  return NextScheduleTransition(currentTime, Zone::Fixed(currentTime.Offset()));
}

RateLimitSchedulePtr DefaultRateLimitSchedule() {
  auto s = std::make_shared<RateLimitSchedule>();
  for (auto member : kDays) *s.*member = DefaultDay();
  return s;
}

std::string MarshalRateLimitSchedule(const RateLimitSchedule* schedule) {
  if (schedule == nullptr) return "null";
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (size_t i = 0; i < 7; ++i) {
    const auto& day = schedule->*kDays[i];
    if (!day) {
      out[kDayNames[i]] = nullptr;
      continue;
    }
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    d["Enabled"] = day->Enabled;
    d["Start"] = day->Start;
    d["End"] = day->End;
    out[kDayNames[i]] = std::move(d);
  }
  // Bytes that are not UTF-8 become U+FFFD rather than failing the write.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

std::string KindName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "bool";
    default:
      return "number";
  }
}

base::FailurePtr CannotUnmarshal(const nlohmann::json& v, const std::string& field, const char* type) {
  return base::NewFailure("json: cannot unmarshal " + KindName(v) + " into " + field + " of type " + type);
}

// A key of the stored object: the exact name, else one that differs only in case.
const nlohmann::json* Member(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    const std::string& k = i.key();
    std::string_view n(name);
    if (k.size() != n.size()) continue;
    bool same = true;
    for (size_t j = 0; j < k.size() && same; ++j)
      same = std::tolower(static_cast<unsigned char>(k[j])) == std::tolower(static_cast<unsigned char>(n[j]));
    if (same) return &*i;
  }
  return nullptr;
}

base::FailurePtr Parse(std::string_view text, nlohmann::json& out) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return base::NewFailure("unexpected end of JSON input");
  }
  try {
    out = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return base::NewFailure(e.what());
  }
  return nullptr;
}

// Reads each of the seven days with readDay (null days stay absent).
template <class Schedule, class Day, class ReadDay>
base::FailurePtr ReadDays(const nlohmann::json& root, Schedule& out,
                          std::optional<Day> Schedule::*const* days, const char* type, ReadDay readDay) {
  if (root.is_null()) return nullptr;
  if (!root.is_object()) return CannotUnmarshal(root, "value", type);
  for (size_t i = 0; i < 7; ++i) {
    const nlohmann::json* v = Member(root, kDayNames[i]);
    if (v == nullptr || v->is_null()) continue;
    std::string field = std::string(type) + "." + kDayNames[i];
    if (!v->is_object()) return CannotUnmarshal(*v, field, "object");
    Day day;
    if (auto err = readDay(*v, field, day)) return err;
    out.*days[i] = std::move(day);
  }
  return nullptr;
}

base::FailurePtr ReadBool(const nlohmann::json& day, const std::string& field, const char* key, bool& out) {
  const nlohmann::json* v = Member(day, key);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_boolean()) return CannotUnmarshal(*v, field + "." + key, "bool");
  out = v->get<bool>();
  return nullptr;
}

}  // namespace

errors::Result<RateLimitSchedulePtr> UnmarshalRateLimitSchedule(std::string_view text) {
  nlohmann::json root;
  if (auto err = Parse(text, root)) return errors::New(err, errors::kCodeNone);
  auto schedule = std::make_shared<RateLimitSchedule>();
  auto err = ReadDays(root, *schedule, kDays, "RateLimitSchedule",
                      [](const nlohmann::json& v, const std::string& field, RateLimitScheduleDay& day) {
                        if (auto e = ReadBool(v, field, "Enabled", day.Enabled)) return e;
                        for (auto [key, out] : {std::pair{"Start", &day.Start}, std::pair{"End", &day.End}}) {
                          const nlohmann::json* s = Member(v, key);
                          if (s == nullptr || s->is_null()) continue;
                          if (!s->is_string()) return CannotUnmarshal(*s, field + "." + key, "string");
                          *out = s->get<std::string>();
                        }
                        return base::FailurePtr();
                      });
  if (err) return errors::New(err, errors::kCodeNone);
  return RateLimitSchedulePtr(std::move(schedule));
}

errors::Result<OldRateLimitSchedule> UnmarshalOldRateLimitSchedule(std::string_view text) {
  nlohmann::json root;
  if (auto err = Parse(text, root)) return errors::New(err, errors::kCodeNone);
  OldRateLimitSchedule schedule;
  auto err = ReadDays(root, schedule, kOldDays, "OldRateLimitSchedule",
                      [](const nlohmann::json& v, const std::string& field, OldRateLimitScheduleDay& day) {
                        if (auto e = ReadBool(v, field, "Enabled", day.Enabled)) return e;
                        for (auto [key, out] : {std::pair{"Start", &day.Start}, std::pair{"End", &day.End}}) {
                          const nlohmann::json* n = Member(v, key);
                          if (n == nullptr || n->is_null()) continue;
                          if (!n->is_number_unsigned()) return CannotUnmarshal(*n, field + "." + key, "uint");
                          *out = n->get<uint64_t>();
                        }
                        return base::FailurePtr();
                      });
  if (err) return errors::New(err, errors::kCodeNone);
  return schedule;
}

std::string MinutesToClock(uint64_t minutes) {
  if (minutes > 1439) minutes = 1439;
  auto two = [](std::string& out, uint64_t v) {
    if (v < 10) out += '0';
    out += std::to_string(v);
  };
  std::string out;
  two(out, minutes / 60);
  out += ':';
  two(out, minutes % 60);
  return out;
}

RateLimitSchedulePtr convertOldRateLimitSchedule(const OldRateLimitSchedule& old) {
  auto s = std::make_shared<RateLimitSchedule>();
  for (size_t i = 0; i < 7; ++i) {
    const auto& day = old.*kOldDays[i];
    if (!day) {
      *s.*kDays[i] = RateLimitScheduleDay{false, "09:00", "17:00"};
      continue;
    }
    *s.*kDays[i] = RateLimitScheduleDay{day->Enabled, MinutesToClock(day->Start), MinutesToClock(day->End)};
  }
  return s;
}

RateLimitPtr NewRateLimit(bool active, double bitsPerSec, bool enabled, bool scheduleEnabled,
                          RateLimitSchedulePtr schedule) {
  return std::make_shared<RateLimit>(active, bitsPerSec, enabled, scheduleEnabled, std::move(schedule));
}

}  // namespace vusk::settings
