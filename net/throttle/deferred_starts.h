#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "net/throttle/clock.h"
#include "net/throttle/event_throttler.h"
#include "pkg/base/context.h"
#include "pkg/logging/logger.h"

namespace vusk::throttle {

// Whole-transfer starts that come inside a transfer's throttle window wait for the window's end
// instead of being dropped, so the user's last command wins: one start waits per transfer, a
// later one merges into it, and Cancel (a pause or a delete) drops the waiting one.
class DeferredStarts {
 public:
  // kind names the transfers in the log lines ("upload", "download").
  DeferredStarts(EventThrottler<std::string>& throttler, std::shared_ptr<Clock> clock, std::string kind)
      : throttler_(throttler), clock_(std::move(clock)), kind_(std::move(kind)) {}

  // True once a start of id may run now; false when another start already waits for it, or
  // the wait ended early (Cancel, or root ended).
  bool Await(const base::Context& root, const std::string& id, base::Duration backoff,
             const logging::LoggerPtr& logger);
  void Cancel(const std::string& id);

 private:
  struct waiting {
    std::string key;  // this wait's own, so an ended wait never removes a newer one
    base::Context ctx;
    base::CancelFunc cancel;
  };
  EventThrottler<std::string>& throttler_;
  std::shared_ptr<Clock> clock_;
  std::string kind_;
  std::mutex mu_;
  std::map<std::string, waiting> waiting_;
};

}  // namespace vusk::throttle
