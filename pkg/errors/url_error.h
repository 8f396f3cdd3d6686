#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/base/failure.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"

namespace vusk::errors {

// Where on its way a request failed below HTTP, as the transport that made it tells.
enum class TransportStage {
  kOther,
  kNameResolution,    // the host's or the proxy's name did not resolve
  kSystemCall,        // a socket call failed: connect, send or receive
  kConnection,        // the connection failed otherwise: the TLS handshake, an empty answer
  kPeerVerification,  // the peer's certificate was refused
  kPeerName,          // the peer's certificate was good but names another host
};

// Why a request failed below HTTP. The transport fills in what it knows (net/transport/curl
// makes these from libcurl's results), so this package needs no network library.
class TransportFailure final : public base::Failure {
 public:
  struct Facts {
    int curl_code = 0;  // the transport's own result code, kept for logs and tests
    int os_errno = 0;   // the errno of the failed system call, 0 when none is known
    std::string text;
    TransportStage stage = TransportStage::kOther;
    bool timed_out = false;  // a deadline passed, the transport's or one of our own
  };

  explicit TransportFailure(Facts facts) : facts_(std::move(facts)) {}

  std::string Message() const override { return facts_.text; }
  int CurlCode() const { return facts_.curl_code; }
  int OsErrno() const { return facts_.os_errno; }

  bool Timeout() const;
  bool Temporary() const;
  // The failure happened while resolving, connecting, or moving bytes on the connection.
  bool NetworkOperation() const;
  bool NameResolution() const { return facts_.stage == TransportStage::kNameResolution; }
  // A socket system call failed (connect, send, receive), errno or not.
  bool SystemCall() const { return facts_.stage == TransportStage::kSystemCall; }
  // The peer's certificate names another host.
  bool HostnameMismatch() const { return facts_.stage == TransportStage::kPeerName; }

 private:
  Facts facts_;
};

// One failed HTTP request: the operation (the method, such as "GET"), the URL and the cause.
// The URL is kept without its user info, query and fragment, which may carry secrets.
// Its text is: op "url": cause.
class RequestFailure final : public base::Failure {
 public:
  RequestFailure(std::string op, std::string_view url, FailurePtr cause);

  std::string Message() const override;
  FailurePtr Unwrap() const override { return cause_; }
  const std::string& Op() const { return op_; }
  const std::string& URL() const { return url_; }
  const FailurePtr& Cause() const { return cause_; }

 private:
  std::string op_;
  std::string url_;
  FailurePtr cause_;
};

std::shared_ptr<const RequestFailure> NewRequestFailure(std::string op, std::string_view url,
                                                        FailurePtr cause);

// The URL without user info, query and fragment.
std::string RedactURL(std::string_view url);

// An outside answer's body as a message or a log line may quote it: every URL in it without its
// query string (presigned links carry their signature there), cut to a short prefix.
std::string QuotedBody(std::string_view body);

// Classifies a failed HTTP request into a network code; the Error's cause is `failure` itself.
// Unclassified kinds are logged as warnings. Never fails; a failure that is not a
// RequestFailure is classified as its cause would be.
ErrorPtr ParseURLError(const FailurePtr& failure, logging::Logger& logger);

}  // namespace vusk::errors
