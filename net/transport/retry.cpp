/*
 * Sends a request through another round tripper again when it fails or gets a listed status, with
 * waits that double up to a cap. RetriableRequest readies the body before an attempt, because
 * sending uses it up and the transport closes it; it changes the request in place. A fatal
 * failure, an ended context, a failed preparation or a failed request_error check stops the loop
 * early. When the attempts run out, the caller gets the last outcome.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "net/transport/layers.h"
#include "pkg/errors/error.h"
#include "pkg/errors/kinds.h"
#include "pkg/errors/url_error.h"

namespace vusk::transport {

namespace {

// How much of a retried answer's body is read before it is dropped.
constexpr size_t kRetriedBodyRead = 64 * 1024;

// The request's body, made ready for each attempt: a fresh copy from its factory, the same
// body rewound, or a copy in memory.
class RetriableRequest {
 public:
  explicit RetriableRequest(Request& req) : req_(req) {
    // An open file is re-opened by its path for every attempt.
    if (req_.body && req_.body->FilePath() != nullptr) {
      auto original = req_.body;
      std::string path = *original->FilePath();
      // Takes the place of any factory the request had. Rewinding would not do: the transport
      // closes the body after each attempt, and a closed FileBody cannot seek.
      req_.get_body = [original, path]() mutable -> base::Result<BodyPtr> {
        if (original) {
          errors::Ignore(original->Close(), "each attempt opens the path again");
          original.reset();
        }
        auto [file, err] = FileBody::Open(path);
        return {file, err};
      };
    }
  }

  ~RetriableRequest() {
    // The copy made ahead for an attempt that never came.
    if (rc_) errors::Ignore(rc_->Close(), "the copy was never sent");
  }

  // Runs once before the loop and once per attempt. With a factory the copies run one ahead: the
  // first call makes A, the second puts A in the request and makes B, the third closes A, puts B
  // in and makes C. Without a factory the body is rewound, or first read into memory if it cannot
  // seek.
  base::FailurePtr Prepare() {
    if (!req_.body) return nullptr;
    if (req_.get_body) {
      if (reset_) {
        if (sent_ && sent_ != rc_) errors::Ignore(sent_->Close(), "the sent copy is done with");
        req_.body = rc_;
        sent_ = rc_;
        rc_ = nullptr;
      }
      auto [copy, err] = req_.get_body();
      if (err) return err;
      rc_ = copy;
      reset_ = true;
      return nullptr;
    }
    if (req_.body->CanSeek()) {
      errors::Ignore(req_.body->SeekStart(), "a failed seek is ignored; the attempt's own failure shows");
      return nullptr;
    }
    return prepareFromByteReader();
  }

 private:
  base::FailurePtr prepareFromByteReader() {
    if (reset_) {
      errors::Ignore(br_->SeekStart(), "a body in memory always rewinds");
      return nullptr;
    }
    std::string data;
    // A stated length caps what is taken: a shorter body is cut to what came, and bytes past the
    // length stay unread.
    if (req_.content_length > 0) {
      data.resize(static_cast<size_t>(req_.content_length));
      size_t got = 0;
      while (got < data.size()) {
        auto r = req_.body->Read(std::span<char>(data.data() + got, data.size() - got));
        got += r.n;
        if (r.err == readers::Eof()) break;
        if (r.err) return r.err;
      }
      data.resize(got);
    } else {
      auto [all, err] = ReadAll(*req_.body);
      if (err) return err;
      data = std::move(all);
    }
    // BytesBody can seek, so later Prepare calls rewind this copy and leave the used-up source
    // alone.
    br_ = std::make_shared<BytesBody>(std::move(data));
    req_.body = br_;
    reset_ = true;
    return nullptr;
  }

  Request& req_;
  // The copy made for the next attempt, not yet in the request; sent_ is the one last put there.
  BodyPtr rc_;
  BodyPtr sent_;
  std::shared_ptr<BytesBody> br_;
  bool reset_ = false;
};

}  // namespace

// With first 1s and longest 5s, attempts 0 to 3 give 1s, 2s, 4s and 5s.
base::Duration delayForBackoff(base::Duration first, base::Duration longest, int64_t attempt) {
  double seconds = std::chrono::duration<double>(first).count();
  double ns = std::trunc(seconds * std::pow(2.0, static_cast<double>(attempt)) * 1e9);
  // Tested as a double because converting a value outside int64_t is undefined; the negated
  // comparison also catches NaN, as from zero times infinity.
  if (!(ns >= 0) || ns >= static_cast<double>(std::numeric_limits<int64_t>::max())) return longest;
  base::Duration d(static_cast<int64_t>(ns));
  return d <= longest ? d : longest;
}

std::string_view RetryReasonName(RetryReason r) {
  // Indexed by the enum's value, so the names must stay in the order of RetryReason.
  static constexpr std::array<std::string_view, kRetryReasons> kNames = {"network", "http_4xx", "http_5xx"};
  return kNames[static_cast<size_t>(r)];
}

// An entry matches as the same failure object, by its text pattern on the message, or by its own
// test.
bool isErrorFatal(const base::FailurePtr& f, const std::vector<base::FailurePtr>& fatalErrors) {
  if (!f) return false;
  for (const auto& entry : fatalErrors) {
    if (entry == f) return true;
    if (auto pattern = std::dynamic_pointer_cast<const errors::PlainTextError>(entry)) {
      if (pattern->Matches(f->Message())) return true;
    }
    if (auto test = std::dynamic_pointer_cast<const FailureTest>(entry)) {
      if (test->Matches(f)) return true;
    }
  }
  return false;
}

retryingRoundTripper::retryingRoundTripper(RoundTripperPtr next, int64_t retryAttempts,
                                           base::Duration retryDuration, base::Duration maxRetryDuration,
                                           std::vector<int> retryStatusCodes,
                                           std::vector<base::FailurePtr> fatalErrors,
                                           logging::LoggerPtr logger, SleepFunc sleep, RetryCounts* counts)
    : roundTripper_(std::move(next)),
      retryAttempts_(retryAttempts),
      retryDuration_(retryDuration),
      maxRetryDuration_(maxRetryDuration),
      retryStatusCodes_(std::move(retryStatusCodes)),
      fatalErrors_(std::move(fatalErrors)),
      logger_(std::move(logger)),
      sleep_(std::move(sleep)),
      counts_(counts) {
  if (!sleep_) sleep_ = [](const base::Context& ctx, base::Duration d) { base::SleepFor(ctx, d); };
}

RoundTripResult retryingRoundTripper::RoundTrip(Request& req) {
  RetriableRequest rr(req);
  // With a factory this only makes the first copy; the Prepare inside the loop puts it in the
  // request.
  errors::Ignore(rr.Prepare(), "a failed first preparation fails the first attempt again");
  RoundTripResult last;
  for (int64_t attempt = 0; attempt < retryAttempts_; ++attempt) {
    if (auto err = rr.Prepare()) return {nullptr, err};
    if (req.request_error) {
      if (auto err = req.request_error()) return {nullptr, err};
    }
    last = roundTripper_->RoundTrip(req);
    bool listed = last.resp && std::find(retryStatusCodes_.begin(), retryStatusCodes_.end(),
                                         last.resp->status_code) != retryStatusCodes_.end();
    // A status that is not listed, even an error, goes back with its body unread.
    if (!last.err && !listed) return last;

    std::string text;
    if (last.resp && last.resp->body) {
      // Only whether the answer had a body is logged: a bounded read tells it.
      text = ReadAtMost(*last.resp->body, kRetriedBodyRead).text;
      errors::Ignore(last.resp->body->Close(), "the answer is already read");
      // After the last attempt this answer is what the caller gets, and a response's body must not
      // be null.
      last.resp->body = std::make_unique<BytesBody>(std::string());
    }
    if (last.err && isErrorFatal(last.err, fatalErrors_)) return {nullptr, last.err};
    // Once the request's context has ended, every further attempt fails at once: stop here.
    if (req.ctx.Done()) break;

    std::string url = errors::RedactURL(req.url);
    if (last.err) {
      logger_->Warningf("{} {} failed, retrying: {}", req.method, url, last.err);
    } else if (!text.empty()) {
      // Bodies are not logged (storage error bodies can echo signed request parts): the status
      // stands in for the body.
      logger_->Warningf("{} {} failed, retrying: {}", req.method, url, last.resp->status);
    } else {
      logger_->Warningf("{} {} failed, retrying", req.method, url);
    }
    // A failure may come without an answer, so it is tested before the status. 404 / 100 is 4; a
    // listed status outside 4xx counts as kHTTP5xx.
    const RetryReason reason = last.err                            ? RetryReason::kNetwork
                               : last.resp->status_code / 100 == 4 ? RetryReason::kHTTP4xx
                                                                   : RetryReason::kHTTP5xx;
    sleep_(req.ctx, delayForBackoff(retryDuration_, maxRetryDuration_, attempt));
    // Ended during the wait (a pause, a stop, shutdown): no further attempt.
    if (auto err = req.ctx.Err()) return {nullptr, err};
    // Counts retries, not attempts: with retryAttempts_ 3, attempts 0 and 1 count and attempt 2
    // does not, as nothing follows it.
    if (counts_ && attempt + 1 < retryAttempts_) counts_->Count(reason);
  }
  return last;
}

// retryAttempts includes the first send. counts may be null; otherwise it must outlive the
// returned object, which keeps the bare pointer.
RoundTripperPtr WithRetries(RoundTripperPtr next, int64_t retryAttempts, base::Duration retryDuration,
                            base::Duration maxRetryDuration, std::vector<int> retryStatusCodes,
                            std::vector<base::FailurePtr> fatalErrors, logging::LoggerPtr logger,
                            SleepFunc sleep, RetryCounts* counts) {
  return std::make_shared<retryingRoundTripper>(
      std::move(next), retryAttempts, retryDuration, maxRetryDuration, std::move(retryStatusCodes),
      std::move(fatalErrors), std::move(logger), std::move(sleep), counts);
}

}  // namespace vusk::transport
