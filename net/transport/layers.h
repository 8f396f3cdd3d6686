#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/transport/request.h"
#include "pkg/base/context.h"
#include "pkg/base/time_source.h"
#include "pkg/logging/logger.h"

namespace vusk::transport {

// Adds the agent's extra headers to every request; values already there stay.
class CustomHeaderTransport : public RoundTripper {
 public:
  CustomHeaderTransport(RoundTripperPtr next, std::map<std::string, std::vector<std::string>> customHeaders)
      : RoundTripper_(std::move(next)), customHeaders_(std::move(customHeaders)) {}
  RoundTripResult RoundTrip(Request& req) override;

 private:
  RoundTripperPtr RoundTripper_;
  const std::map<std::string, std::vector<std::string>> customHeaders_;
};

class userAgentTransport : public RoundTripper {
 public:
  userAgentTransport(RoundTripperPtr next, std::string ua) : rt_(std::move(next)), ua_(std::move(ua)) {}
  RoundTripResult RoundTrip(Request& req) override;

 private:
  RoundTripperPtr rt_;
  const std::string ua_;
};

// Waits d unless ctx ends first. Tests give one that only records.
using SleepFunc = std::function<void(const base::Context& ctx, base::Duration d)>;

// The wait after failed attempt number `attempt` (from 0): first × 2^attempt, at most longest.
base::Duration delayForBackoff(base::Duration first, base::Duration longest, int64_t attempt);

// An entry of a fatal list that matches failures by a test of their kind and facts, where
// neither identity nor text tells them.
class FailureTest final : public base::Failure {
 public:
  using Test = std::function<bool(const base::FailurePtr&)>;
  FailureTest(std::string name, Test test) : name_(std::move(name)), test_(std::move(test)) {}
  std::string Message() const override { return name_; }
  bool Matches(const base::FailurePtr& f) const { return test_ && test_(f); }

 private:
  std::string name_;
  Test test_;
};

// Whether f ends a retrying call at once: it is one of the list's values, or matches a
// PlainTextError or a FailureTest of the list.
bool isErrorFatal(const base::FailurePtr& f, const std::vector<base::FailurePtr>& fatalErrors);

// What a retry tries again: an exchange without an answer (a time-out included), or an answer
// whose status the retrying layer lists.
enum class RetryReason : uint8_t { kNetwork, kHTTP4xx, kHTTP5xx };
inline constexpr size_t kRetryReasons = 3;
// "network", "http_4xx", "http_5xx".
std::string_view RetryReasonName(RetryReason r);

// Retries of one kind of client, counted without a lock.
struct RetryCounts {
  std::array<std::atomic<uint64_t>, kRetryReasons> n{};
  void Count(RetryReason r) { n[static_cast<size_t>(r)].fetch_add(1, std::memory_order_relaxed); }
  uint64_t Of(RetryReason r) const { return n[static_cast<size_t>(r)].load(std::memory_order_relaxed); }
};

// Repeats failed exchanges with exponential back-off; a failure of the request's own check, a
// fatal failure or the end of the request's context stops it.
class retryingRoundTripper : public RoundTripper {
 public:
  retryingRoundTripper(RoundTripperPtr next, int64_t retryAttempts, base::Duration retryDuration,
                       base::Duration maxRetryDuration, std::vector<int> retryStatusCodes,
                       std::vector<base::FailurePtr> fatalErrors, logging::LoggerPtr logger, SleepFunc sleep,
                       RetryCounts* counts = nullptr);
  RoundTripResult RoundTrip(Request& req) override;

 private:
  RoundTripperPtr roundTripper_;
  int64_t retryAttempts_;
  base::Duration retryDuration_;
  base::Duration maxRetryDuration_;
  std::vector<int> retryStatusCodes_;
  std::vector<base::FailurePtr> fatalErrors_;
  logging::LoggerPtr logger_;
  SleepFunc sleep_;
  RetryCounts* counts_;  // null: not counted
};

// Gives every response body a read time-out: one read that waits longer fails, and so does
// every read after it.
class rtoClient : public RoundTripper {
 public:
  rtoClient(RoundTripperPtr next, base::Duration rto, base::TimeSourcePtr clock)
      : rto_(rto), clock_(std::move(clock)), rt_(std::move(next)) {}
  RoundTripResult RoundTrip(Request& req) override;

 private:
  base::Duration rto_;
  base::TimeSourcePtr clock_;
  RoundTripperPtr rt_;
};

RoundTripperPtr NewCustomHeaderTransport(RoundTripperPtr next,
                                         std::map<std::string, std::vector<std::string>> customHeaders);
RoundTripperPtr WithUserAgent(RoundTripperPtr next, std::string ua);
RoundTripperPtr WithRetries(RoundTripperPtr next, int64_t retryAttempts, base::Duration retryDuration,
                            base::Duration maxRetryDuration, std::vector<int> retryStatusCodes,
                            std::vector<base::FailurePtr> fatalErrors, logging::LoggerPtr logger,
                            SleepFunc sleep = nullptr, RetryCounts* counts = nullptr);
RoundTripperPtr WithReadTimout(RoundTripperPtr next, base::Duration rto,
                               base::TimeSourcePtr clock = base::SystemTimeSource());

}  // namespace vusk::transport
