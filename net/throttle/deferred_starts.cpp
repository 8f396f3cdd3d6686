/*
 * Holds a start that comes inside its transfer's throttle window until the window ends, then asks
 * the throttler again, since another start may have got through first. Waits are recorded per
 * transfer under a mutex. The mutex is not held during the sleep, so Cancel and other starts can
 * get in.
 */
#include "net/throttle/deferred_starts.h"

#include <tuple>

#include "pkg/base/uuid.h"

namespace vusk::throttle {

bool DeferredStarts::Await(const base::Context& root, const std::string& id, base::Duration backoff,
                           const logging::LoggerPtr& logger) {
  for (;;) {
    if (throttler_.RequestEvent(id, backoff)) return true;
    if (logger) logger->Debugf("{} resume throttled: {}", kind_, id);
    const auto windowEnd = throttler_.WindowEnd(id, backoff);
    if (!windowEnd) continue;  // cleared since
    const std::string key = base::NewUUID();
    base::Context ctx;
    base::CancelFunc cancel;
    {
      std::lock_guard lk(mu_);
      auto it = waiting_.find(id);
      // A live wait absorbs this start; a cancelled one that has not yet removed itself is
      // replaced.
      if (it != waiting_.end() && !it->second.ctx.Done()) return false;
      std::tie(ctx, cancel) = base::WithCancel(root);
      waiting_.insert_or_assign(id, waiting{.key = key, .ctx = ctx, .cancel = cancel});
    }
    // One tick past the end, because the throttler still refuses at exactly the end.
    const bool reached = clock_->SleepUntil(ctx, *windowEnd + base::Duration(1)) && !ctx.Done();
    {
      std::lock_guard lk(mu_);
      if (auto it = waiting_.find(id); it != waiting_.end() && it->second.key == key) waiting_.erase(it);
    }
    cancel();
    if (!reached) {
      if (logger) logger->Debugf("deferred start of {} {} dropped: paused or stopped meanwhile", kind_, id);
      return false;
    }
  }
}

void DeferredStarts::Cancel(const std::string& id) {
  // Only signals the wait; the sleeping Await removes its own entry when it wakes.
  std::lock_guard lk(mu_);
  if (auto it = waiting_.find(id); it != waiting_.end()) it->second.cancel();
}

}  // namespace vusk::throttle
