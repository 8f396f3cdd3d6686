/*
 * Keeps one running byte balance that refills with time. Wait charges a request to it under the
 * lock, turns any deficit into a wake-up time, and sleeps with the lock released. If the sleep is
 * cut short, CancelReservation settles what goes back.
 */
#include "net/throttle/token_bucket.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace vusk::throttle {

namespace {

// Longer than any wait that matters, short enough to stay inside a duration's range.
constexpr double kMaxWaitSeconds = 100.0 * 365 * 24 * 3600;

base::Duration DurationFromTokens(double tokens, double rate) {
  if (tokens <= 0) return base::Duration::zero();
  double seconds = tokens / rate;
  // The negated test also sends a NaN to the cap, and capping before the cast keeps the value
  // within the duration's range.
  if (!(seconds < kMaxWaitSeconds)) seconds = kMaxWaitSeconds;
  return std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(seconds));
}

double TokensFromDuration(base::Duration d, double rate) {
  if (d <= base::Duration::zero() || rate <= 0) return 0;
  return std::chrono::duration<double>(d).count() * rate;
}

}  // namespace

TokenBucket::TokenBucket(double rate, int64_t burst, std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), rate_(rate), burst_(burst), tokens_(static_cast<double>(burst)) {
  last_ = clock_->Now();
  lastEvent_ = last_;
}

double TokenBucket::Rate() const {
  std::lock_guard lk(mu_);
  return rate_;
}

int64_t TokenBucket::Burst() const {
  std::lock_guard lk(mu_);
  return burst_;
}

// Needs mu_ held and stores nothing: a caller that keeps the result must also set last_ to now, or
// the same interval would be counted twice.
double TokenBucket::AdvanceLocked(base::Clock::time_point now) const {
  auto last = std::min(last_, now);
  double tokens = tokens_ + TokensFromDuration(now - last, rate_);
  return std::min(tokens, static_cast<double>(burst_));
}

void TokenBucket::SetRate(double rate) {
  std::lock_guard lk(mu_);
  auto now = clock_->Now();
  tokens_ = AdvanceLocked(now);
  last_ = now;
  rate_ = rate;
}

void TokenBucket::SetBurst(int64_t burst) {
  std::lock_guard lk(mu_);
  auto now = clock_->Now();
  tokens_ = AdvanceLocked(now);
  last_ = now;
  burst_ = burst;
}

double TokenBucket::Tokens() const {
  std::lock_guard lk(mu_);
  return AdvanceLocked(clock_->Now());
}

base::FailurePtr TokenBucket::Wait(const base::Context& ctx, int64_t n) {
  Reservation r{};
  {
    std::lock_guard lk(mu_);
    if (n > burst_) {
      return base::NewFailure(fmt::format("wait for {} bytes exceeds the burst of {} bytes", n, burst_));
    }
    if (auto err = ctx.Err()) return err;
    auto now = clock_->Now();
    double tokens = AdvanceLocked(now) - static_cast<double>(n);
    base::Duration wait = base::Duration::zero();
    // A deficit is time still to be refilled: 250 bytes from an empty bucket at 100 per second
    // leave -250, a wait of 2.5 s.
    if (tokens < 0) {
      if (rate_ <= 0) {
        return base::NewFailure(fmt::format("wait for {} bytes can never end at a rate of 0", n));
      }
      wait = DurationFromTokens(-tokens, rate_);
    }
    if (auto deadline = ctx.Deadline(); deadline && wait > *deadline - base::Clock::now()) {
      return base::NewFailure(fmt::format("wait for {} bytes would exceed the context deadline", n));
    }
    last_ = now;
    tokens_ = tokens;
    lastEvent_ = now + wait;
    r = Reservation{n, lastEvent_, rate_};
    if (wait == base::Duration::zero()) return nullptr;
  }
  if (clock_->SleepUntil(ctx, r.timeToAct)) return nullptr;
  CancelReservation(r);
  auto err = ctx.Err();
  return err ? err : base::Canceled();
}

// With 500 bytes due at 5 s and a later request due at 7 s, at 100 per second, 2 s × 100 = 200
// bytes stay charged and 300 return.
void TokenBucket::CancelReservation(const Reservation& r) {
  std::lock_guard lk(mu_);
  auto now = clock_->Now();
  // Once its time has passed, the request has used its bytes.
  if (r.timeToAct < now) return;
  // Requests made after this one already wait on its tokens; those are not given back.
  double restore = static_cast<double>(r.tokens) - TokensFromDuration(lastEvent_ - r.timeToAct, r.rate);
  if (restore <= 0) return;
  tokens_ = std::min(AdvanceLocked(now) + restore, static_cast<double>(burst_));
  last_ = now;
  // As the latest request, it moves lastEvent_ back by its own refill time: 500 bytes at 100 per
  // second due at 7 s give 2 s, kept unless already past.
  if (r.timeToAct == lastEvent_) {
    auto prev = r.timeToAct - DurationFromTokens(static_cast<double>(r.tokens), r.rate);
    if (prev >= now) lastEvent_ = prev;
  }
}

}  // namespace vusk::throttle
