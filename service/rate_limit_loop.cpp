/*
 * Decides at a given wall time whether rate limits are in force, tells the connection side, and
 * repeats this when a schedule or a change calls for it. RunRateLimitLoop waits for its timer or a
 * change, then runs a pass through applyRateLimits. The pass feeds the limits one by one to
 * applyRateLimitSchedule, which sets the active flag and calls update. The transition times travel
 * back up, and the earliest becomes the next timer.
 */
#include "service/rate_limit_loop.h"

#include <chrono>

#include "pkg/events/hub.h"

namespace vusk::service {

std::optional<base::Time> applyRateLimitSchedule(const std::string& ifaceID,
                                                 const settings::RateLimitPtr& limit, const base::Time& now,
                                                 const settings::Zone& zone,
                                                 const RateLimitUpdateFunc& update) {
  if (!limit->Enabled()) {
    limit->SetActive(false);
    update(ifaceID, limit);
    return std::nullopt;
  }
  if (!limit->ScheduleEnabled()) {
    limit->SetActive(true);
    update(ifaceID, limit);
    return std::nullopt;
  }
  const settings::RateLimitSchedule* schedule = limit->Schedule().get();
  const base::Time local = zone.In(now);
  const settings::RateLimitScheduleDay* day =
      schedule ? schedule->ScheduleForWeekday(local.Weekday()) : nullptr;
  if (day != nullptr && day->Enabled) {
    settings::DayWindow w = day->ApplyToDate(local, zone);
    if (w.err) return std::nullopt;
    // Both ends are excluded: with a window from 09:00 to 17:00, exactly 09:00 and exactly 17:00
    // give false.
    const bool active = now.After(w.start) && now.Before(w.end);
    // Compared before SetActive overwrites the old flag, so passes that change nothing publish no
    // event.
    if (active != limit->Active()) {
      const std::string_view iface =
          ifaceID.empty() ? std::string_view("default") : std::string_view(ifaceID);
      events::Hub::Process().Publish(
          "rate_limit", {{"interface", iface}, {"limit", std::string_view(active ? "on" : "off")}});
    }
    limit->SetActive(active);
  } else {
    limit->SetActive(false);
  }
  update(ifaceID, limit);
  if (schedule == nullptr) return std::nullopt;
  return schedule->NextScheduleTransition(now, zone);
}

std::optional<base::Time> applyRateLimits(const RateLimitLoopParams& p, const base::Time& now) {
  std::optional<base::Time> earliest;
  auto apply = [&](const std::string& id, const settings::RateLimitPtr& limit) {
    if (!limit) return;
    auto next = applyRateLimitSchedule(id, limit, now, p.zone, p.update);
    // A limit without a transition leaves the minimum alone: 12:00, none, 09:00 ends as 09:00.
    if (next && (!earliest || next->Before(*earliest))) earliest = next;
  };
  const settings::RateLimitMap limits = p.limits();
  if (p.multiconnectEnabled()) {
    for (const auto& [id, limit] : limits) apply(id, limit);
  } else if (auto it = limits.find(""); it != limits.end()) {
    apply(it->first, it->second);
  }
  return earliest;
}

void RunRateLimitLoop(const base::Context& ctx, const RateLimitLoopParams& p) {
  const base::TimeSourcePtr clock = p.clock ? p.clock : base::SystemTimeSource();
  bool changesOpen = p.changes != nullptr;
  // When the one timer fires next; unset once it has fired until a pass arms it again.
  std::optional<base::Clock::time_point> timerAt = clock->Now() + std::chrono::microseconds(1);

  for (;;) {
    if (timerAt) {
      auto [timerCtx, stop] = clock->WithDeadline(ctx, *timerAt);
      std::optional<bool> woken = changesOpen ? p.changes->Recv(timerCtx) : std::nullopt;
      if (!changesOpen) timerCtx.Wait();
      stop();
      // Tested before woken, because a cancelled context also ends the wait empty and would look
      // like a fired timer.
      if (ctx.Done()) return;
      if (!woken) {
        // An empty result before the deadline on a closed channel came from the closing. The
        // deadline stays and is waited for again, now without the channel.
        if (changesOpen && p.changes->Closed() && clock->Now() < *timerAt) {
          changesOpen = false;
          continue;
        }
        timerAt.reset();
      }
    } else {
      std::optional<bool> woken = changesOpen ? p.changes->Recv(ctx) : std::nullopt;
      if (!changesOpen) ctx.Wait();
      if (ctx.Done()) return;
      if (!woken) {
        changesOpen = false;  // closed: only the context can end the wait now
        continue;
      }
    }

    const base::Time now = clock->WallNow();
    std::optional<base::Time> earliest = applyRateLimits(p, now);
    // Without a transition timerAt is left alone: unset after a fired timer, still pending after a
    // change.
    if (earliest) {
      // A pass at the very start of a window would see neither side of it (in force only
      // strictly after the start), so the wake-up comes a moment later.
      timerAt = clock->Now() + earliest->Sub(now) + std::chrono::milliseconds(1);
    }
  }
}

}  // namespace vusk::service
