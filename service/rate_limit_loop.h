#pragma once

#include <functional>
#include <optional>
#include <string>

#include "pkg/base/channel.h"
#include "pkg/base/context.h"
#include "pkg/base/time.h"
#include "pkg/base/time_source.h"
#include "pkg/settings/rate_limit.h"
#include "pkg/settings/storage.h"

namespace vusk::service {

// Hands one limit to its connection factory.
using RateLimitUpdateFunc =
    std::function<void(const std::string& ifaceID, const settings::RateLimitPtr& limit)>;

// Sets the limit's active flag for now (a wall time) and runs update with it, unless the day's
// times cannot be read, which leaves the limit, the factory and the loop's wake-up as they were.
// Answers the schedule's next transition after now, when it has one. A scheduled limit without
// a schedule or without the day counts as off that day.
std::optional<base::Time> applyRateLimitSchedule(const std::string& ifaceID,
                                                 const settings::RateLimitPtr& limit, const base::Time& now,
                                                 const settings::Zone& zone,
                                                 const RateLimitUpdateFunc& update);

// What one direction's schedule loop reads and drives.
struct RateLimitLoopParams {
  std::function<settings::RateLimitMap()> limits{};  // a copy of the direction's limits
  std::function<bool()> multiconnectEnabled{};
  base::Channel<bool>* changes = nullptr;  // a wake-up per changed limit
  RateLimitUpdateFunc update{};
  base::TimeSourcePtr clock{};  // what the loop waits on and reads the wall time from; null: the machine's
  settings::Zone zone = settings::Zone::Local();
};

// One pass: every limit in force (only the global one without multiple interfaces) set active or
// not for now and handed to update. Answers the earliest next transition.
std::optional<base::Time> applyRateLimits(const RateLimitLoopParams& p, const base::Time& now);

// Applies the schedules at once, again at every wake-up and at each earliest transition a pass
// reported, until ctx ends.
void RunRateLimitLoop(const base::Context& ctx, const RateLimitLoopParams& p);

}  // namespace vusk::service
