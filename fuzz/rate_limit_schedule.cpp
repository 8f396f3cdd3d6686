// A stored weekly rate-limit schedule (both stored forms), checked and asked for its next
// boundary as the limiter asks it. What is stored reads back to what was stored.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/settings/rate_limit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace vusk::settings;
  const auto now = vusk::base::Time::Unix(1700000000);
  if (auto [schedule, err] = UnmarshalRateLimitSchedule(text); !err) {
    (void)schedule->Validate();
    (void)schedule->NextScheduleTransition(now);
    (void)schedule->NextScheduleTransition(now, Zone::Fixed(-5 * 3600));
    const std::string stored = MarshalRateLimitSchedule(schedule.get());
    auto [back, backErr] = UnmarshalRateLimitSchedule(stored);
    if (backErr || MarshalRateLimitSchedule(back.get()) != stored) std::abort();
  }
  if (auto [old, err] = UnmarshalOldRateLimitSchedule(text); !err) {
    auto converted = convertOldRateLimitSchedule(old);
    (void)converted->Validate();
    (void)converted->NextScheduleTransition(now);
  }
  return 0;
}
