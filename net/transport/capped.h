#pragma once

// One call to an outside server whose answer is bounded: the head must come within one time
// limit of the request being sent, the body within another and up to a size cap. Every body
// read from outside that is kept in memory is read this way.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "net/transport/client.h"
#include "pkg/base/time_source.h"

namespace vusk::transport {

// A record's answer and a listing's answer; past them the read stops.
inline constexpr size_t kRecordAnswerCap = size_t{2} << 20;
inline constexpr size_t kListingAnswerCap = size_t{32} << 20;

struct AnswerLimits {
  size_t bodyCap = kRecordAnswerCap;
  // From the moment each attempt's request is sent (its body read to the end, or the attempt
  // begun when it has none) until the head came: a large body's own sending is bounded by the
  // client's stall limit, not by this.
  base::Duration headTime = std::chrono::seconds(60);
  base::Duration bodyTime = std::chrono::seconds(120);  // from the head until the body ended
};

struct CappedAnswer {
  std::unique_ptr<Response> resp{};  // the head; its body is read and closed
  std::string body{};                // at most bodyCap bytes
  bool over = false;                 // the body was longer than the cap (or declared so)
  base::FailurePtr err{};            // a time limit that passed wraps DeadlineExceeded()
};

// Reads an answer's body as it comes instead of it being kept in CappedAnswer::body: true when it
// took the body (its head tells), false to have the body kept. The body it reads ends at the cap
// (a read past it fails); what it leaves unread is read and dropped after it, so the cap, the body's
// time limit and the failures are those of a kept body.
using BodyReader = std::function<bool(const Response& head, readers::Reader& body)>;

// Sends req (its context bounds the call too) and reads its answer within the limits, timed by
// the caller's clock.
CappedAnswer DoCapped(const Client& client, Request& req, const AnswerLimits& limits, base::TimeSource& clock,
                      const BodyReader& readBody = nullptr);

}  // namespace vusk::transport
