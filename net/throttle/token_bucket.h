#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "net/throttle/clock.h"
#include "pkg/base/context.h"
#include "pkg/base/failure.h"

namespace vusk::throttle {

// A token bucket of bytes: it refills at Rate() bytes per second up to Burst() bytes and starts
// full. A request takes its bytes at once, possibly driving the bucket below zero, and waits
// until the bucket would have refilled to zero. Safe for use from any thread.
class TokenBucket {
 public:
  TokenBucket(double rate, int64_t burst, std::shared_ptr<Clock> clock = SystemClock());
  TokenBucket(const TokenBucket&) = delete;
  TokenBucket& operator=(const TokenBucket&) = delete;

  double Rate() const;
  int64_t Burst() const;
  // A change applies to later requests; a request already waiting keeps its time. The bytes
  // refilled so far are counted at the old settings first.
  void SetRate(double rate);
  void SetBurst(int64_t burst);

  // Takes n bytes and waits for them. Fails at once when n exceeds the burst, when ctx is already
  // done, or when the wait would outlast ctx's deadline (nothing is taken then). When ctx ends
  // during the wait, the bytes are given back (less what later requests already count on) and
  // ctx's failure is returned.
  base::FailurePtr Wait(const base::Context& ctx, int64_t n);

  // The bytes in the bucket now (negative while requests are waiting).
  double Tokens() const;

 private:
  struct Reservation {
    int64_t tokens;
    base::Clock::time_point timeToAct;
    double rate;
  };

  double AdvanceLocked(base::Clock::time_point now) const;
  void CancelReservation(const Reservation& r);

  mutable std::mutex mu_;
  std::shared_ptr<Clock> clock_;
  double rate_;
  int64_t burst_;
  double tokens_;
  base::Clock::time_point last_;       // when tokens_ was last brought up to date
  base::Clock::time_point lastEvent_;  // the latest time a request acts at
};

}  // namespace vusk::throttle
